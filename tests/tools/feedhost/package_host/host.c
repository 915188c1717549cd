/* Streams from the proxy named as the first argument: opens X, prints each event, then the
 * proxy's exit code. The test build of the proxy plays an image, an update and its own end. */
#include <feedhost.h>

#include <stdio.h>

int main(int argc, char** argv) {
    feedhost_setting settings[] = {
        {"on_start", "hold"},
        {"on_open", "image * :warning=Opening;wake"},
        {"pumps", "update X BID=1.5 ASK=1.6|state 5"},
    };
    feedhost_options options = {0};
    feedhost_proxy* proxy = NULL;
    const feedhost_event* event = NULL;
    char error[512];
    unsigned code = 0;
    size_t i;
    int result;

    options.program = argc > 1 ? argv[1] : NULL;
    options.settings = settings;
    options.setting_count = sizeof settings / sizeof settings[0];
    result = feedhost_start(&options, &proxy);
    if (result == FEEDHOST_OK)
        result = feedhost_open(proxy, "X");
    while (result == FEEDHOST_OK && (result = feedhost_next(proxy, 30000, &event)) == FEEDHOST_OK) {
        printf("%s", feedhost_kind_name(event->kind));
        if (event->item)
            printf(" %s", event->item);
        if (event->level != FEEDHOST_LEVEL_NO_STATE)
            printf(" %s", feedhost_level_name(event->level));
        if (event->message)
            printf(" '%s'", event->message);
        for (i = 0; i < event->field_count; ++i)
            printf(" %s=%s", event->fields[i].name, event->fields[i].value);
        printf("\n");
    }
    if (result != FEEDHOST_END) {
        feedhost_error(proxy, error, sizeof error);
        printf("failed (%d): %s\n", result, error);
    }
    if (feedhost_wait_exit(proxy, 30000, &code) == FEEDHOST_OK)
        printf("exit code %u\n", code);
    feedhost_free(proxy);
    return result == FEEDHOST_END ? 0 : 1;
}
