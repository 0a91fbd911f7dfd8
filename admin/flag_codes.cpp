// The flag table (see flag_codes.h).
#include "admin/flag_codes.h"

#include <cstring>

const char* const flagCodes =
    " AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BR BS BT BW BY"
    " BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CX CY CZ DE DJ DK DO DZ EC EE EG ER ES ET EU FI FJ FK FM"
    " FO FR GA GB GD GE GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HN HR HT HU ID IE IL IM IN IO IQ IR IS IT"
    " JE JM JO JP KE KG KH KI KM KN KO KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MG MH MK ML"
    " MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NH NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL"
    " PM PN PR PS PT PW PY PZ QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ"
    " TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UK US UY UZ VA VB VC VE VG VI VN VU WF WS YE YT YU"
    " ZA ZM ZW ";

std::vector<std::string> flagCodeList() {
  std::vector<std::string> out;
  // Each code follows a blank: at a letter the loop takes two characters, and ++at skips the
  // code's second letter, so the next step lands on the blank. For " AD AE" it yields "AD", then
  // "AE".
  for (const char* at = flagCodes; *at != '\0'; ++at)
    if (*at != ' ') {
      out.emplace_back(at, 2);
      ++at;
    }
  return out;
}

bool isFlagCode(std::string_view code) {
  // The letter check turns down lower case, blanks and any other length before the search, so "ad"
  // and "A " are false.
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') return false;
  const char blanked[] = {' ', code[0], code[1], ' ', '\0'};
  // The code is searched with a blank on each side, so it matches only a whole entry; the table's
  // trailing blank lets its last code match.
  return std::strstr(flagCodes, blanked) != nullptr;
}
