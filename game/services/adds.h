// The game's thin wrapper around the advertising SDK: starts it with the application key,
// forwards pause and resume, and requests interstitial and rewarded ads. It takes no decision
// on an ad's result: its event handlers do nothing.
#pragma once

#include <vector>

#include "platform/core/reflect.h"
#include "platform/services/ads.h"

namespace hv {

class Adds : public Behaviour {
  public:
    // Whether the wrapper initialises the SDK; nothing in the game changes it.
    static inline bool active = true;
    static constexpr const char* kDefaultAppKey = "4e09f2b58";

    void onEnable() override;
    void start() override;
    void update() override;
    void onApplicationPause(bool paused) override;
    void onDestroy() override;

    void LoadFullSize();
    void ShowFullSize() {}
    void ShowRewardedAd();

    // The application key from the settings; an unusable value falls back to the default.
    std::string appKey() const;

    // The SDK's events; every handler does nothing.
    void SdkInitializationCompletedEvent(const AdEventArgs&) {}
    void InterstitialOnAdReadyEvent(const AdEventArgs&) {}
    void InterstitialOnAdLoadFailed(const AdEventArgs&) {}
    void InterstitialOnAdOpenedEvent(const AdEventArgs&) {}
    void InterstitialOnAdClickedEvent(const AdEventArgs&) {}
    void InterstitialOnAdShowSucceededEvent(const AdEventArgs&) {}
    void InterstitialOnAdShowFailedEvent(const AdEventArgs&) {}
    void InterstitialOnAdClosedEvent(const AdEventArgs&) {}
    void RewardedVideoOnAdOpenedEvent(const AdEventArgs&) {}
    void RewardedVideoOnAdClosedEvent(const AdEventArgs&) {}
    void RewardedVideoOnAdAvailable(const AdEventArgs&) {}
    void RewardedVideoOnAdUnavailable(const AdEventArgs&) {}
    void RewardedVideoOnAdShowFailedEvent(const AdEventArgs&) {}
    void RewardedVideoOnAdRewardedEvent(const AdEventArgs&) {}
    void RewardedVideoOnAdClickedEvent(const AdEventArgs&) {}

    static void describe(ClassBuilder<Adds>& c) {
        c.op("LoadFullSize", &Adds::LoadFullSize)
            .op("ShowFullSize", &Adds::ShowFullSize)
            .op("ShowRewardedAd", &Adds::ShowRewardedAd);
    }

  private:
    std::vector<int> tokens_;
};

}  // namespace hv
