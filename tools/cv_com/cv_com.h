// cv_com: diagnostics for the Vireo Desktop Data API, run through cv_com_tool when the proxy cannot
// start. The library's whole interface is cv_com_main; it takes its command line from the process.
#pragma once

#ifdef CV_COM_BUILDING
#define CV_COM_API __declspec(dllexport)
#else
#define CV_COM_API __declspec(dllimport)
#endif

// Runs the command named on the process's command line and returns its exit code (below).
// Exported under its C++ decorated name on purpose: the launcher binds exactly this signature.
CV_COM_API int cv_com_main();

namespace CVCOM {

// Exit codes; scripts test them, so they never change meaning.
enum exit_code : int {
    exit_ok = 0,    // help shown; status: registered with a usable server; probe: connected
    exit_usage = 1, // unknown command or option, malformed value
    exit_not_registered = -1,  // the class is not registered in this process's registry view
    exit_server_unusable = -2, // registered, but no server entry names a file this process can use
    exit_com_init_failed = -3, // COM could not be initialised on the calling thread
    exit_create_failed = -4, // creating or running the object failed, or it lacks the API interface
    exit_events_failed = -5, // the connection-status events could not be connected
    exit_initialize_failed = -6, // Initialize failed or reported that it did not initialise
    exit_not_connected = -7,     // no "Connected" within the wait time
    exit_internal_error = -8,    // the tool itself failed (e.g. out of memory)
};

} // namespace CVCOM
