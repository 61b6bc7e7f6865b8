/* consumer MODULE_ROOT VERSION_DIR EXPECTED: exits 0 when v_check says EXPECTED. */
#include <stdio.h>
#include <stdlib.h>
#include <vcheck.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int32_t result = v_check(argv[1], argv[2]);
    printf("v_check: %d\n", (int)result);
    return result == atoi(argv[3]) ? 0 : 1;
}
