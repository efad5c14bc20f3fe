// The test doubles of the outside services: an ad SDK, local notifications, a spin wheel and an
// HTTP client that record what the game asks of them and answer as a test says.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/services/ads.h"
#include "platform/services/http.h"
#include "platform/services/notifications.h"
#include "platform/services/spin_wheel.h"

namespace hv {

class RecordingAdSdk : public AdSdk {
  public:
    std::vector<std::string>
        calls;  // "validate", "init 4e09f2b58", "pause 1", "loadInterstitial", ...
    void validateIntegration() override { calls.push_back("validate"); }
    void init(std::string_view appKey) override { calls.push_back("init " + std::string(appKey)); }
    void onApplicationPause(bool p) override { calls.push_back(p ? "pause 1" : "pause 0"); }
    void loadInterstitial() override { calls.push_back("loadInterstitial"); }
    void loadRewardedVideo() override { calls.push_back("loadRewardedVideo"); }
    void showRewardedVideo() override { calls.push_back("showRewardedVideo"); }
    std::size_t count(std::string_view call) const;
};

class RecordingNotifications : public LocalNotifications {
  public:
    struct Sent {
        int id;
        Notification n;
        std::string channel;
        bool pending = true;  // not cancelled
    };
    std::vector<std::string> calls;  // "cancelDisplayed", "register channel_id", "send 1", ...
    std::vector<NotificationChannel> channels;
    std::vector<Sent> sent;
    NotificationStatus statusAnswer = NotificationStatus::Scheduled;

    void cancelAllDisplayedNotifications() override { calls.push_back("cancelDisplayed"); }
    void registerNotificationChannel(const NotificationChannel& c) override;
    int sendNotification(const Notification& n, const std::string& channelId) override;
    NotificationStatus checkScheduledNotificationStatus(int id) override;
    void cancelAllNotifications() override;
};

class ScriptedSpinWheel : public SpinWheel {
  public:
    int spins = 0;
    void spin() override {
        ++spins;
        ++running_;
    }
    int running() const override { return running_; }
    // Ends the oldest run at `sector`.
    void stopAt(int sector) {
        if (running_ == 0) return;
        --running_;
        report(sector);
    }

  private:
    int running_ = 0;
};

// Records every request; a test answers them with respond() (or a responder that answers each
// one as it is sent), and pump() delivers the answers like the real client does.
class FakeHttpClient : public HttpClient {
  public:
    struct Pending {
        HttpRequest request;
        Handler done;
    };
    std::vector<HttpRequest> sent;
    std::function<HttpResponse(const HttpRequest&)> responder;

    void send(HttpRequest request, Handler done) override;
    void pump() override;
    std::size_t outstanding() const override { return waiting_.size() + ready_.size(); }
    void waitIdle(double) override {}
    // Answers the oldest request still waiting; false when none waits.
    bool respond(HttpResponse response);

  private:
    std::deque<Pending> waiting_;
    std::vector<std::pair<Handler, HttpResponse>> ready_;
};

}  // namespace hv
