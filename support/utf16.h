#pragma once

#include <string>
#include <string_view>

namespace quillmarsh::support {

// UTF-8 to the UTF-16 of Windows' wide calls and back (Windows only); empty when the
// text is empty or cannot be converted.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace quillmarsh::support
