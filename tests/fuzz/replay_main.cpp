// SPDX-License-Identifier: Apache-2.0
// Runs the fuzz target's checks once on each file named on the command line,
// as libFuzzer does when given files: the committed corpus becomes a
// regression test of every build, fuzzer or not.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        FILE *file = fopen(argv[i], "rb");
        if (file == nullptr) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        int byte;
        while ((byte = fgetc(file)) != EOF) data.push_back(static_cast<uint8_t>(byte));
        fclose(file);
        LLVMFuzzerTestOneInput(data.data(), data.size());  // a failed check aborts
    }
    printf("%d inputs replayed\n", argc - 1);
    return 0;
}
