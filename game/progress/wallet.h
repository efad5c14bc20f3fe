// The two currencies: coins ("TotalCoins") and gems ("Diamond"), and their four displays.
// The stored value is the single source of truth: the wallets reload it every frame.
#pragma once

#include <limits>
#include <string_view>

#include "platform/core/reflect.h"

namespace hv {

class PrefStore;

// a + b held within the range of int: a balance stops at its largest (or smallest) value
// instead of wrapping. Every credit of either currency goes through it.
inline int saturatingAdd(int a, int b) {
    const long long sum = static_cast<long long>(a) + b;
    if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

// Adds `amount` to the balance stored under `key` ("TotalCoins" or "Diamond", 0 when absent)
// for the rewards that write the record directly; returns the new balance. The caller flushes.
int creditStored(PrefStore& prefs, std::string_view key, int amount);

class CoinSystem : public Behaviour {
  public:
    int totalCoins = 0;
    void update() override { LoadTotalCoins(); }
    void AddCoins(int amount);
    static void describe(ClassBuilder<CoinSystem>& c) {
        c.field("totalCoins", &CoinSystem::totalCoins);
    }

  private:
    void SaveTotalCoins();
    void LoadTotalCoins();
};

class GemSystem : public Behaviour {
  public:
    int totalGems = 0;
    void update() override { LoadTotalGems(); }
    void AddGems(int amount);
    static void describe(ClassBuilder<GemSystem>& c) {
        c.field("totalGems", &GemSystem::totalGems).op("AddGems", &GemSystem::AddGems);
    }

  private:
    void SaveTotalGems();
    void LoadTotalGems();
};

// Shows a stored balance every frame: "250 coins", "3 gems", or the digits alone in the shop.
class BalanceDisplay : public Behaviour {
  protected:
    void show(ObjectRef& label, const char* key, const char* suffix);
};

class CoinDisplay : public BalanceDisplay {
  public:
    ObjectRef totalCoinText;
    void update() override { show(totalCoinText, "TotalCoins", " coins"); }
    static void describe(ClassBuilder<CoinDisplay>& c) {
        c.field("totalCoinText", &CoinDisplay::totalCoinText);
    }
};

class GemDisplay : public BalanceDisplay {
  public:
    ObjectRef totalGemText;
    void update() override { show(totalGemText, "Diamond", " gems"); }
    static void describe(ClassBuilder<GemDisplay>& c) {
        c.field("totalGemText", &GemDisplay::totalGemText);
    }
};

class ShopCoinDisplay : public BalanceDisplay {
  public:
    ObjectRef totalCoinText;
    void update() override { show(totalCoinText, "TotalCoins", ""); }
    static void describe(ClassBuilder<ShopCoinDisplay>& c) {
        c.field("totalCoinText", &ShopCoinDisplay::totalCoinText);
    }
};

class ShopGemDisplay : public BalanceDisplay {
  public:
    ObjectRef totalGemText;
    void update() override { show(totalGemText, "Diamond", ""); }
    static void describe(ClassBuilder<ShopGemDisplay>& c) {
        c.field("totalGemText", &ShopGemDisplay::totalGemText);
    }
};

}  // namespace hv
