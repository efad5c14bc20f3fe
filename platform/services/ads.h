// The seam to an advertising SDK: interstitial and rewarded-video calls, and the SDK's events.
// The desktop has no ad network: OfflineAdSdk accepts every call, never blocks, and reports
// each load as "no fill" through the events, delivered on the main thread by pump().
// The test double is in tests/doubles.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

enum class AdEvent {
    SdkInitializationCompleted,
    InterstitialReady,
    InterstitialLoadFailed,
    InterstitialOpened,
    InterstitialClicked,
    InterstitialShown,
    InterstitialShowFailed,
    InterstitialClosed,
    RewardedOpened,
    RewardedClosed,
    RewardedAvailable,
    RewardedUnavailable,
    RewardedShowFailed,
    RewardedEarned,
    RewardedClicked,
};
constexpr int kAdEventCount = 15;

struct AdEventArgs {
    std::string adInfo;
    std::string error;
    std::string placement;
};

class AdSdk {
  public:
    using Handler = std::function<void(const AdEventArgs&)>;
    virtual ~AdSdk() = default;

    virtual void validateIntegration() = 0;
    virtual void init(std::string_view appKey) = 0;
    virtual void onApplicationPause(bool paused) = 0;
    virtual void loadInterstitial() = 0;
    virtual void loadRewardedVideo() = 0;
    virtual void showRewardedVideo() = 0;
    // Delivers queued events; called once a frame on the main thread.
    virtual void pump() {}

    int subscribe(AdEvent e, Handler h);
    void unsubscribe(int token);
    std::size_t handlerCount() const;
    void emit(AdEvent e, const AdEventArgs& args);

    // The shared instance the game reaches the SDK through (the offline one unless replaced).
    static AdSdk& shared();
    static void setShared(AdSdk* sdk);  // null restores the offline SDK

  private:
    struct Sub {
        int token;
        AdEvent event;
        Handler handler;
    };
    std::vector<Sub> subs_;
    int next_ = 1;
};

class OfflineAdSdk : public AdSdk {
  public:
    void validateIntegration() override {}
    void init(std::string_view appKey) override;
    void onApplicationPause(bool) override {}
    void loadInterstitial() override;
    void loadRewardedVideo() override;
    void showRewardedVideo() override;
    void pump() override;

  private:
    std::vector<std::pair<AdEvent, AdEventArgs>> queue_;
};

}  // namespace hv
