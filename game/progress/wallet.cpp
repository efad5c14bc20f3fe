/*
 * Moves coin and gem balances between the preference store, the wallet behaviours and the
 * on-screen labels. A wallet adds to its member, then saves and flushes at once, so its next
 * reload reads the same total back.
 */
#include "game/progress/wallet.h"

#include <charconv>

#include "game/common.h"
#include "platform/core/engine.h"
#include "platform/prefs/store.h"

namespace hv {

int creditStored(PrefStore& prefs, std::string_view key, int amount) {
    const int balance = saturatingAdd(prefs.getInt(key, 0), amount);
    prefs.setInt(key, balance);
    return balance;
}

void CoinSystem::AddCoins(int amount) {
    totalCoins = saturatingAdd(totalCoins, amount);
    SaveTotalCoins();
}

void CoinSystem::SaveTotalCoins() {
    engine().prefs().setInt("TotalCoins", totalCoins);
    engine().prefs().flush();
}

void CoinSystem::LoadTotalCoins() {
    // Without a stored balance the member keeps its value, such as one set by the scene, instead
    // of dropping to 0.
    if (engine().prefs().hasKey("TotalCoins"))
        totalCoins = engine().prefs().getInt("TotalCoins", 0);
}

void GemSystem::AddGems(int amount) {
    totalGems = saturatingAdd(totalGems, amount);
    SaveTotalGems();
}

void GemSystem::SaveTotalGems() {
    engine().prefs().setInt("Diamond", totalGems);
    engine().prefs().flush();
}

void GemSystem::LoadTotalGems() {
    if (engine().prefs().hasKey("Diamond")) totalGems = engine().prefs().getInt("Diamond", 0);
}

void BalanceDisplay::show(ObjectRef& label, const char* key, const char* suffix) {
    Text* t = label.get<Text>();
    if (!t) return;
    // Built in place: a display updating every frame allocates nothing once its text is sized.
    char digits[16];
    // The longest int, -2147483648, takes 11 characters, so the conversion always fits and ec
    // needs no check.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, engine().prefs().getInt(key, 0));
    t->text.assign(digits, end);
    t->text.append(suffix);
}

}  // namespace hv
