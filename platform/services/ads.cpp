/*
 * Keeps the event handlers and passes events to them, and supplies an SDK without ads. The offline
 * calls only queue their answer, so a caller's handlers run later, from pump(), and not inside the
 * call itself.
 */
#include "platform/services/ads.h"

#include <algorithm>

namespace hv {

namespace {
AdSdk*& sharedSlot() {
    static AdSdk* slot = nullptr;
    return slot;
}
}  // namespace

AdSdk& AdSdk::shared() {
    static OfflineAdSdk offline;
    AdSdk* s = sharedSlot();
    return s ? *s : offline;
}

void AdSdk::setShared(AdSdk* sdk) {
    sharedSlot() = sdk;
}

int AdSdk::subscribe(AdEvent e, Handler h) {
    subs_.push_back({next_, e, std::move(h)});
    return next_++;
}

void AdSdk::unsubscribe(int token) {
    std::erase_if(subs_, [token](const Sub& s) { return s.token == token; });
}

std::size_t AdSdk::handlerCount() const {
    return subs_.size();
}

void AdSdk::emit(AdEvent e, const AdEventArgs& args) {
    // A handler may unsubscribe: call from a copy.
    std::vector<Handler> hs;
    for (const Sub& s : subs_) {
        if (s.event == e) hs.push_back(s.handler);
    }
    // A handler unsubscribed by an earlier one during this event is still called this once.
    for (auto& h : hs)
        h(args);
}

void OfflineAdSdk::init(std::string_view) {
    queue_.push_back({AdEvent::SdkInitializationCompleted, {}});
}

void OfflineAdSdk::loadInterstitial() {
    queue_.push_back({AdEvent::InterstitialLoadFailed, {"", "no fill", ""}});
}

void OfflineAdSdk::loadRewardedVideo() {
    queue_.push_back({AdEvent::RewardedUnavailable, {}});
}

void OfflineAdSdk::showRewardedVideo() {
    queue_.push_back({AdEvent::RewardedShowFailed, {"", "no fill", ""}});
}

void OfflineAdSdk::pump() {
    std::vector<std::pair<AdEvent, AdEventArgs>> now;
    // The queue is emptied before delivery: a handler that loads again adds to the next pump(),
    // without disturbing this loop or keeping it going forever.
    now.swap(queue_);
    for (auto& [e, args] : now)
        emit(e, args);
}

}  // namespace hv
