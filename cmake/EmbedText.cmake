# Writes INPUT's text into OUTPUT as: inline constexpr std::string_view VARIABLE = R"...";
file(READ ${INPUT} content)
set(delim "KVEMBED")
file(WRITE ${OUTPUT} "#pragma once\n#include <string_view>\ninline constexpr std::string_view ${VARIABLE} = R\"${delim}(${content})${delim}\";\n")
