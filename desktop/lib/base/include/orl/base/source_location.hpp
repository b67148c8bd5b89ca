#pragma once
// The place in the source a call came from, as std::source_location gives it.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace orl {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
// clang 14 with libstdc++ 12 lacks std::source_location; the builtins give the same call-site
// values. This goes once clang 14 is no longer a compiler of the project (clang 15 has the
// builtin that libstdc++'s header needs).
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location here;
    here.m_file = file;
    here.m_line = line;
    here.m_column = column;
    return here;
  }
  constexpr const char* file_name() const noexcept { return m_file; }
  constexpr unsigned line() const noexcept { return m_line; }
  constexpr unsigned column() const noexcept { return m_column; }

 private:
  const char* m_file = "";
  unsigned m_line = 0;
  unsigned m_column = 0;
};
#endif

}  // namespace orl
