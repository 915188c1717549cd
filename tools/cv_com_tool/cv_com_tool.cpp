// The whole launcher: the library does the work and chooses the exit code.
#include "tools/cv_com/cv_com.h"

int main() {
    return cv_com_main();
}
