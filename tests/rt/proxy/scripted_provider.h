#pragma once

#include "rt/proxy/interfaces.h"

#include <string>
#include <vector>

// A provider whose behaviour is read from the init line (see scripted_provider.cpp). Portable:
// the test build of the server adds window messages for wake-ups; unit tests count them.
class scripted_provider : public CV::rt_provider {
public:
    scripted_provider(CV::rt_consumer* consumer, fake_config* config, provider_options* options);

    int type_code() override { return 99; }
    void destroy() override { delete this; }
    void check_config() override;
    int start(int& value, int& wait) override;
    void stop() override;
    int open_item(CV::string* source, CV::string* item, subscription* entry) override;
    int close_item(CV::string* source, CV::string* item, subscription* entry) override;
    [[noreturn]] void unsupported_3() override;
    void pump(int& state, int& wait) override;

    // Calls the server made, for tests.
    struct call_counts {
        int start = 0, stop = 0, open = 0, close = 0, pump = 0;
    } calls;

    // Runs ACTIONS (the script language) with `current` as "*"; true when they said hold.
    bool run_actions(const std::string& actions, subscription* current);

protected:
    // Asks the server to call pump; drain_wakes() takes the requests that arrived since.
    virtual void post_wake() { ++queued_wakes_; }
    virtual int drain_wakes();
    // Queues the next step of stream `index`; drain_wakes() runs the steps queued before it.
    virtual void post_stream(std::size_t index) { queued_steps_.push_back(index); }
    // Looks at the queued input without taking it, as a wait loop inside a call does.
    virtual void peek_queue() {}
    // One update of stream `index`, then the next step is queued; a stream whose item is no
    // longer subscribed ends.
    void stream_step(std::size_t index);

private:
    void run_action(const std::string& action, subscription* current, bool& hold);
    void publish(int kind, bool failed, const std::vector<std::string>& words,
                 subscription* current);
    subscription* lookup(const std::string& item, subscription* current);
    void trace(const char* operation, CV::string* item);

    CV::rt_consumer* consumer_;
    int start_result_ = CV::running;
    bool has_config_error_ = false;
    std::string config_error_;
    std::vector<int> open_results_, close_results_;
    std::size_t opens_ = 0, closes_ = 0;
    std::string on_start_, on_open_, on_close_;
    std::vector<std::string> pumps_;
    std::size_t next_pump_ = 0;
    bool trace_ = false;
    int state_ = CV::stopped;
    int queued_wakes_ = 0;
    struct stream {
        std::string item;
        std::string filler;
        long next = 1;
    };
    std::vector<stream> streams_;
    std::vector<std::size_t> queued_steps_;
};
