// The two currencies: coins ("TotalCoins") and gems ("Diamond"), and their four displays.
// The stored value is the single source of truth: the wallets reload it every frame.
#pragma once

#include "platform/core/reflect.h"

namespace hv {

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
