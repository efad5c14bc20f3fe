/*
 * Connects the game's code to the engine by name: three extensions that work on the frame's input,
 * then the behaviour classes that scenes can attach to objects. One function does both behind a
 * run-once flag, so callers need not track whether it has already run. The extensions depend on
 * the order in which they are added, while the class entries are independent name and type pairs.
 * A new behaviour needs its header included here and its own add line.
 */
#include "game/register.h"

#include "game/audio/audio_manager.h"
#include "game/audio/toggles.h"
#include "game/contest/contest.h"
#include "game/contest/round.h"
#include "game/fx/court.h"
#include "game/fx/fx.h"
#include "game/level/hint.h"
#include "game/level/joystick.h"
#include "game/level/level_control.h"
#include "game/level/level_header.h"
#include "game/level/mechanisms.h"
#include "game/level/navigation.h"
#include "game/level/outcome.h"
#include "game/level/select_look.h"
#include "game/level/shots.h"
#include "game/level/stars.h"
#include "game/menus/back.h"
#include "game/menus/buttons.h"
#include "game/menus/focus.h"
#include "game/menus/home.h"
#include "game/menus/title.h"
#include "game/menus/tutorial.h"
#include "game/progress/wallet.h"
#include "game/rewards/achievements.h"
#include "game/rewards/shop.h"
#include "game/rewards/wheel.h"
#include "game/services/adds.h"
#include "game/services/leaderboard.h"
#include "game/services/notifications.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "game/shooting/key_aim.h"
#include "platform/core/reflect.h"

namespace hv {

void registerGameClasses() {
    // Lives as long as the process, so a second call adds nothing, even if another engine has been
    // created since. It is set before the work starts, so a nested call returns at once too. Being
    // a plain bool, it needs calls that do not overlap across threads.
    static bool done = false;
    if (done) return;
    done = true;
    // Keyboard and gamepad play: aiming first, then the menu focus (it knows whether a shot
    // took the keys), both before the UI routes the frame's pointer.
    addEngineExtension("keyAim", [](Engine&) { return std::make_unique<KeyAim>(); });
    // Each call of the factory builds a new MenuFocus, so the focus, the last stick position and
    // the scene load count belong to that one instance.
    addEngineExtension("menuFocus", [](Engine&) { return std::make_unique<MenuFocus>(); });
    // After the keys have moved the pointer: the contest round records what the game reads.
    addEngineExtension("roundRecorder", [](Engine&) { return std::make_unique<RoundRecorder>(); });
    // The string is what a scene file has to spell, and it is separate from the C++ type. Renaming
    // a class can leave its string alone and keep existing scenes loading; changing the string
    // means changing the scenes that use it.
    auto& reg = ClassRegistry::get();
    reg.add<TitleBob>("TitleBob");
    reg.add<AudioManager>("AudioManager");
    reg.add<BallControl>("BallControl");
    reg.add<CamFollow>("CamFollow");
    reg.add<BallControlYedek>("BallControlYedek");
    reg.add<TrajectoryLine>("TrajectoryLine");
    // The wallets and the four displays do not refer to each other. Both sides read the stored
    // balance, so a scene can hold a display without a wallet. Their common base BalanceDisplay
    // has no entry, as it only lends its show() to the displays.
    reg.add<CoinSystem>("CoinSystem");
    reg.add<GemSystem>("GemSystem");
    reg.add<CoinDisplay>("CoinDisplay");
    reg.add<GemDisplay>("GemDisplay");
    reg.add<ShopCoinDisplay>("ShopCoinDisplay");
    reg.add<ShopGemDisplay>("ShopGemDisplay");
    reg.add<SkinBuy>("SkinBuy");
    reg.add<Achievements>("Achievements");
    // A drawable goes through the same add as the behaviours, which lets a scene place the padlock
    // picture like any other component.
    reg.add<LockIcon>("LockIcon");
    reg.add<SpinnerTimer>("SpinnerTimer");
    reg.add<WheelManager>("WheelManager");
    reg.add<WheelFace>("WheelFace");
    reg.add<ShopPages>("ShopPages");
    reg.add<SkinLook>("SkinLook");
    reg.add<Adds>("Adds");
    reg.add<LeaderboardManager>("LeaderboardManager");
    reg.add<LeaderScore>("LeaderScore");
    reg.add<MobileNotifications>("MobileNotifications");
    reg.add<LevelCleared>("LevelCleared");
    reg.add<GameOverScreen>("GameOverScreen");
    reg.add<OutOfMovesScreen>("OutOfMovesScreen");
    reg.add<BulletRestart>("BulletRestart");
    reg.add<Right3>("Right3");
    reg.add<Counter>("Counter");
    reg.add<LevelControl>("LevelControl");
    reg.add<LevelManager>("LevelManager");
    reg.add<NextLevel>("NextLevel");
    reg.add<LevelHeader>("LevelHeader");
    reg.add<Restart>("Restart");
    reg.add<LevelSelectLook>("LevelSelectLook");
    reg.add<LevelStars>("LevelStars");
    reg.add<Interaction>("Interaction");
    reg.add<Interaction2>("Interaction2");
    reg.add<Teleport>("Teleport");
    reg.add<Move>("Move");
    reg.add<MoveDown>("MoveDown");
    reg.add<MoveRight>("MoveRight");
    reg.add<MoveUp>("MoveUp");
    reg.add<Spawner>("Spawner");
    reg.add<MagnetEffect>("MagnetEffect");
    reg.add<HintHider>("HintHider");
    reg.add<MovementJoystick>("MovementJoystick");
    reg.add<ContestMain>("ContestMain");
    reg.add<ContestHoop>("ContestHoop");
    reg.add<Timer>("Timer");
    reg.add<HighDisplay>("HighDisplay");
    reg.add<ScoreDisplay>("ScoreDisplay");
    reg.add<Home>("Home");
    reg.add<Burst>("Burst");
    reg.add<CameraShake>("CameraShake");
    reg.add<ScreenFlash>("ScreenFlash");
    reg.add<CoinCountUp>("CoinCountUp");
    reg.add<PanelIntro>("PanelIntro");
    reg.add<AimHider>("AimHider");
    reg.add<RewardFlight>("RewardFlight");
    reg.add<CourtTheme>("CourtTheme");
    reg.add<Pattern>("Pattern");
    reg.add<BallTrail>("BallTrail");
    reg.add<NetSway>("NetSway");
    reg.add<BackKey>("BackKey");
    reg.add<CloseOutside>("CloseOutside");
    reg.add<LevelsButton>("LevelsButton");
    reg.add<NextPage>("NextPage");
    reg.add<ShopButton>("ShopButton");
    reg.add<EndlessButton>("EndlessButton");
    reg.add<SettingsButton>("SettingsButton");
    reg.add<LeaderButton>("LeaderButton");
    reg.add<LeaderCloser>("LeaderCloser");
    reg.add<StartGameButton>("StartGameButton");
    // Spelt exactly as the class is; scenes must use this spelling.
    reg.add<Strter>("Strter");
    // PanelManager takes its panels and button from scene fields, so registering it is not enough:
    // a scene must also fill that list for anything to open.
    reg.add<PanelManager>("PanelManager");
    reg.add<ControlTutorial>("ControlTutorial");
    reg.add<FirstLand>("FirstLand");
    reg.add<ChangeImage>("ChangeImage");
    reg.add<ChangeSFX>("ChangeSFX");
    reg.add<BGSoundScript>("BGSoundScript");
    reg.add<SFXPlaying>("SFXPlaying");
    reg.add<JumpSound>("JumpSound");
    reg.add<CutSound>("CutSound");
}

}  // namespace hv
