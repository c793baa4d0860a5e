// The structured type the tests of structures declare: a switch, a speed
// with a start value and an array of temperatures, which the layout puts
// in 16 bytes (bOn at 0, fSpeed at 4, aTemps at 8).
#pragma once

#include <string>

namespace testing_support {

inline const std::string MOTOR =
    "TYPE ST_Motor :\n"
    "STRUCT\n"
    "    bOn    : BOOL;\n"
    "    fSpeed : REAL := 1.5;\n"
    "    aTemps : ARRAY[0..2] OF INT;\n"
    "END_STRUCT\n"
    "END_TYPE\n";

}  // namespace testing_support
