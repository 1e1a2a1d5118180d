// Glob and path text normalisation of the ProjKR mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/krdesk_projkr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = krkit::normalizeToSlash(text);
    // Slash form: no backslash, no leading "/", never longer than the input.
    if (out.find('\\') != std::string::npos || (!out.empty() && out[0] == '/') ||
        out.size() > text.size())
        __builtin_trap();
    return 0;
}
