/*
 * Connects a scene object to the shared ad SDK object. onEnable() subscribes one member function
 * per ad event and keeps the returned tokens, which onDestroy() uses to take the subscriptions
 * back. start() initialises the SDK with the key that appKey() has checked, and update() pumps it.
 * The request methods only pass the call on.
 */
#include "game/services/adds.h"

#include <cctype>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace hv {

void Adds::onEnable() {
    using H = void (Adds::*)(const AdEventArgs&);
    // Each event needs its own row: a missing one would leave a zeroed pair at the end, whose null
    // member pointer must not be called.
    static constexpr std::pair<AdEvent, H> kHandlers[kAdEventCount] = {
        {AdEvent::SdkInitializationCompleted, &Adds::SdkInitializationCompletedEvent},
        {AdEvent::InterstitialReady, &Adds::InterstitialOnAdReadyEvent},
        {AdEvent::InterstitialLoadFailed, &Adds::InterstitialOnAdLoadFailed},
        {AdEvent::InterstitialOpened, &Adds::InterstitialOnAdOpenedEvent},
        {AdEvent::InterstitialClicked, &Adds::InterstitialOnAdClickedEvent},
        {AdEvent::InterstitialShown, &Adds::InterstitialOnAdShowSucceededEvent},
        {AdEvent::InterstitialShowFailed, &Adds::InterstitialOnAdShowFailedEvent},
        {AdEvent::InterstitialClosed, &Adds::InterstitialOnAdClosedEvent},
        {AdEvent::RewardedOpened, &Adds::RewardedVideoOnAdOpenedEvent},
        {AdEvent::RewardedClosed, &Adds::RewardedVideoOnAdClosedEvent},
        {AdEvent::RewardedAvailable, &Adds::RewardedVideoOnAdAvailable},
        {AdEvent::RewardedUnavailable, &Adds::RewardedVideoOnAdUnavailable},
        {AdEvent::RewardedShowFailed, &Adds::RewardedVideoOnAdShowFailedEvent},
        {AdEvent::RewardedEarned, &Adds::RewardedVideoOnAdRewardedEvent},
        {AdEvent::RewardedClicked, &Adds::RewardedVideoOnAdClickedEvent},
    };
    AdSdk& sdk = AdSdk::shared();
    // Callbacks keep this handle, not `this`, and look the component up again on each event, so a
    // removed component is skipped too.
    const ObjectHandle self = gameObject().handle();
    for (const auto& [event, handler] : kHandlers) {
        // The SDK may report after this wrapper's scene is gone: the handler checks first.
        tokens_.push_back(sdk.subscribe(event, [self, h = handler](const AdEventArgs& a) {
            if (GameObject* o = self.get()) {
                if (Adds* w = o->get<Adds>()) (w->*h)(a);
            }
        }));
    }
}

void Adds::onDestroy() {
    // Handlers of a destroyed wrapper would only pile up across scene loads.
    for (int t : tokens_)
        AdSdk::shared().unsubscribe(t);
    tokens_.clear();
}

std::string Adds::appKey() const {
    const std::string key = engine().settings().get("adAppKey", kDefaultAppKey);
    const bool ok =
        key.size() == 9 && std::all_of(key.begin(), key.end(), [](char c) {
            // The cast matters: isdigit() is undefined for a negative char, which a non-ASCII byte
            // in the setting can be.
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z');
        });
    if (ok) return key;
    logWarn("the setting adAppKey must be 9 lower-case letters or digits; using the default");
    return kDefaultAppKey;
}

// With `active` false the SDK is not initialised here, yet the subscriptions and the pumping in
// update() go on.
void Adds::start() {
    if (!active) return;
    AdSdk& sdk = AdSdk::shared();
    sdk.validateIntegration();
    sdk.init(appKey());
}

void Adds::update() {
    AdSdk::shared().pump();
}

void Adds::onApplicationPause(bool paused) {
    AdSdk::shared().onApplicationPause(paused);
}

void Adds::LoadFullSize() {
    AdSdk::shared().loadInterstitial();
}

void Adds::ShowRewardedAd() {
    AdSdk& sdk = AdSdk::shared();
    sdk.loadRewardedVideo();
    sdk.showRewardedVideo();
}

}  // namespace hv
