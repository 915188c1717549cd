/*
 * Passes the process's arguments and writers for its two output handles to run_tool, returning its
 * result.
 */
#include "tools/cv_com/cv_com.h"

#include <windows.h>

#include "tools/cv_com/options.h"
#include "tools/cv_com/tool.h"

int cv_com_main() {
    return CVCOM::run_tool(CVCOM::process_arguments(), CVCOM::std_handle_writer(STD_OUTPUT_HANDLE),
                           CVCOM::std_handle_writer(STD_ERROR_HANDLE));
}
