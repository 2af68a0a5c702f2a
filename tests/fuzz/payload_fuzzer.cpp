// libFuzzer target: arbitrary bytes as the payload of the stream inflater and of the
// extraction. Any broken expectation aborts, so that the fuzzer keeps the input.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "payload_input_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problems = CheckPayloadInput(data, size, PackageTable::kOneInThirtyTwo);
    if (!problems.empty()) {
        fprintf(stderr, "payload fuzzer: broken expectations:\n%s", problems.c_str());
        abort();
    }
    return 0;
}
