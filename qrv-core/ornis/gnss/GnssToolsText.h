#pragma once
// The texts the HTTP tools read from outside programs and services: sky
// texts (one satellite per line), result files of the positioning program
// and "x y z" position texts.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace gnsstools {

// runs of blanks made one blank
std::string CollapseBlanks(std::string_view text);
// trimmed of blanks, "\r", "\n" and tabs at both ends
std::string TrimLine(std::string_view line);
// the line trimmed, blanks collapsed, split at blanks (empty fields dropped)
std::vector<std::string> LineFields(std::string_view line);

struct SkyFilter {
  bool all = false;
  std::string satids;         // observed satellites, any separator
  bool dropNegative = false;  // drop lines whose first value is below 0
};
// the sky text marked (" 1"/" 0", all) or cut to the observed satellites;
// "all" off with no satellites gives the collapsed text unchanged
std::string ProcessSkyText(std::string_view text, const SkyFilter& f);
// lines ending " 1" whose satellite id begins with "C"
int CountMarkedBds(std::string_view processed);

// The first line whose first field is a non-zero number; false when there is
// none or it has fewer than three fields.
bool ParseSppResult(std::string_view text, std::array<std::string, 3>& xyz);

// "x y z" split at blanks into at most three parts, each read as a number
// (0 when it does not read); the parts as split
struct XyzText {
  std::vector<std::string> parts;
  double x = 0, y = 0, z = 0;
  bool ok = false;  // three parts and x not 0
};
XyzText ParseXyzText(std::string_view text);

// a number text, strictly (no trailing rest); false when not a number
bool ReadNumber(std::string_view text, double& v);

// a mount-point text that may enter a file name: not empty, no "/", "\",
// "..", or control characters, at most 64 bytes
bool SafeNameText(std::string_view text);
// <, > and & as HTML entities
std::string HtmlEscape(std::string_view text);
// a text for messages: control characters as "?", at most 64 bytes
std::string ShownText(std::string_view text);

}  // namespace gnsstools
