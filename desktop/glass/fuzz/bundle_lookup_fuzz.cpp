// Bundle lookup of any key over an entry of any bytes: no crash, no sanitizer report; a key that is
// not an entry's finds nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string key = input.ConsumeRandomLengthString(64);
    std::vector<unsigned char> bytes = input.ConsumeRemainingBytes<unsigned char>();
    const std::vector<glass::BundleEntry> entries = {{"/index.html", bytes}};
    glass::Bundle bundle{entries, {}, {}};

    bundle.lookup("/index.html");
    if (key != "/index.html" && bundle.lookup(key)) std::abort();
    return 0;
}
