/*
 * Defines the constant map from mode number to display text; 10 has no entry, so a lookup must
 * allow for a miss.
 */
#include "Config/Promode.h"

namespace felmar {

const std::map<int, std::string> str_promode = {
    {0, "PPP"},           {1, "CLK"},           {2, "RTK"},           {3, "NRTK"},
    {4, "VRS"},           {5, "RTORB"},         {6, "EXT-UPD WL"},    {7, "SMOOTH-HMW WL"},
    {8, "SMOOTH-UPD NL"}, {9, "VISUAL"},        {11, "IFPB_ESTIMATION"}, {12, "ZTD_MODEL"},
    {13, "UPD2OSB"},
};

}  // namespace felmar
