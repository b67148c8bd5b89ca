# cmake -DIN=script.js -DOUT=header.hpp -P embed_script.cmake
# Writes the script as a C++ string constant. The text is split into raw-string pieces so that no
# piece comes near the compilers' literal-length limits and no delimiter can clash with the text.
file(READ ${IN} text)
string(LENGTH "${text}" length)
set(body "")
set(pos 0)
while(pos LESS length)
  string(SUBSTRING "${text}" ${pos} 2000 piece)
  string(APPEND body "    R\"orl_js(${piece})orl_js\"\n")
  math(EXPR pos "${pos} + 2000")
endwhile()
file(WRITE ${OUT}.tmp "#pragma once\n// Generated from scripts/bridge.js; do not edit.\n#include <string_view>\n\nnamespace orl::window_shell {\ninline constexpr std::string_view bridge_script_source =\n${body}    \"\";\n}  // namespace orl::window_shell\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
