/*
 * Records what is asked of the ad, notification and HTTP doubles and lets a test choose the
 * answers. An HTTP request is logged in `sent`, then either gets the responder's answer at once or
 * waits in waiting_ until respond() answers the oldest. Both ways lead to ready_, and no handler
 * runs before pump().
 */
#include "tests/doubles.h"

#include <algorithm>

namespace hv {

std::size_t RecordingAdSdk::count(std::string_view call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

void RecordingNotifications::registerNotificationChannel(const NotificationChannel& c) {
    calls.push_back("register " + c.id);
    channels.push_back(c);
}

int RecordingNotifications::sendNotification(const Notification& n, const std::string& channel) {
    // Ids count from 1, as the first call finds `sent` empty.
    const int id = static_cast<int>(sent.size()) + 1;
    calls.push_back("send " + std::to_string(id));
    sent.push_back({id, n, channel, true});
    return id;
}

NotificationStatus RecordingNotifications::checkScheduledNotificationStatus(int id) {
    calls.push_back("status " + std::to_string(id));
    return statusAnswer;
}

void RecordingNotifications::cancelAllNotifications() {
    calls.push_back("cancelAll");
    for (Sent& s : sent)
        s.pending = false;
}

void FakeHttpClient::send(HttpRequest request, Handler done) {
    resolveBase(request);
    sent.push_back(request);
    if (responder) {
        HttpResponse answer = responder(request);
        ready_.emplace_back(std::move(done), std::move(answer));
    } else {
        waiting_.push_back({std::move(request), std::move(done)});
    }
}

bool FakeHttpClient::respond(HttpResponse response) {
    if (waiting_.empty()) return false;
    ready_.emplace_back(std::move(waiting_.front().done), std::move(response));
    waiting_.pop_front();
    return true;
}

void FakeHttpClient::pump() {
    std::vector<std::pair<Handler, HttpResponse>> now;
    // Swapping first lets a handler call send() or respond() without changing the vector being
    // looped over. Answers made ready that way wait for the next pump().
    now.swap(ready_);
    for (auto& [done, answer] : now) {
        if (done) done(answer);
    }
}

}  // namespace hv
