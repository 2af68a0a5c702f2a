// libFuzzer entry of one fuzz target, chosen when it is built: FUZZ_PAYLOAD (the stream inflater
// and the extraction), FUZZ_PACKAGE_IMAGE (verify and unpack) or FUZZ_PE_IMAGE (the PE reader
// and the program image check). Any broken expectation aborts, so that the fuzzer keeps the
// input.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#if defined(FUZZ_PAYLOAD)
#include "payload_input_check.h"
#elif defined(FUZZ_PACKAGE_IMAGE)
#include "package_image_check.h"
#elif defined(FUZZ_PE_IMAGE)
#include "pe_image_check.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_PAYLOAD)
    std::string problems = CheckPayloadInput(data, size, FullTable::kOneInThirtyTwo);
#elif defined(FUZZ_PACKAGE_IMAGE)
    std::string problems = CheckPackageImageInput(data, size, FullTable::kOneInThirtyTwo);
#elif defined(FUZZ_PE_IMAGE)
    std::string problems = CheckPeImageInput(data, size);
#endif
    if (!problems.empty()) {
        fprintf(stderr, "fuzz target: broken expectations:\n%s", problems.c_str());
        abort();
    }
    return 0;
}
