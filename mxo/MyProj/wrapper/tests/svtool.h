// Round-trip helpers of the JSON value tests: read a text, write it back in
// one of the layouts, and check written texts with an independent parser.
#pragma once

#include <string>

#include "MyProj/wrapper/SuperValue.h"

namespace svtool {

// The value read from a text that must read (a failed read fails the test and
// gives an empty value).
wrapper::SuperValue Parse(const std::string& s);

// "pretty" or "compact", escaping on or off; returns the written text or
// "ERROR:" followed by the reader's error.
std::string RoundTrip(const std::string& in, const std::string& layout, bool escape);

// Whether python3 is there to check texts.
bool HavePython();

// Empty when python3's json module reads the text as strict JSON (valid
// UTF-8, no NaN words); else its complaint.
std::string PythonRejects(const std::string& text);

// Whether python3 reads both texts to equal values.
bool PythonSameValue(const std::string& a, const std::string& b);

}  // namespace svtool
