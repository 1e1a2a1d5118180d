// kelvrun.conf parsing with value expansion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/ConfigUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto config = ConfigUtils::parseConfigContent(text);
    // Looks up the very keys that parsing produced. Results are discarded, so only a crash, hang
    // or escaping exception counts.
    for (const auto& entry : config) (void)ConfigUtils::getConfigValue(entry.first, config);
    return 0;
}
