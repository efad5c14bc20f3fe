/*
 * Drives the level's moving parts. Switches latch on their first entry and play animator states,
 * while the portal and the magnet look the ball up once in start and act on that handle
 * afterwards. Movers advance with the physics step, and spawners work from a repeating scheduler
 * task.
 */
#include "game/level/mechanisms.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/render/animator.h"

namespace hv {

namespace {
void playState(const ObjectRef& o, const char* state) {
    if (Animator* a = o.get<Animator>()) a->Play(state);
}
}  // namespace

void Interaction::onTriggerEnter(GameObject&) {
    // Nothing here clears isOpen, so later entries do not replay the animations.
    if (isOpen) return;
    isOpen = true;
    playState(lavaL, "LavLeft");
    playState(lavaR, "LavRight");
    playState(platform, "PlRight");
    playState(button, "Lv15B1");
}

void Interaction2::onTriggerEnter(GameObject&) {
    if (isOpen) return;
    isOpen = true;
    playState(lavaLe, "Lav2Left");
    playState(lavaRi, "Lav2Right");
    playState(button2, "Lv15B2");
}

void Teleport::start() {
    GameObject* p = engine().findWithTag("Player");
    player = p ? p->handle() : ObjectHandle{};
}

void Teleport::onTriggerEnter(GameObject& other) {
    if (other.tag != "Player") return;
    GameObject* ball = player.get();
    GameObject* exit = portal.get();
    if (!ball || !exit) return;
    const Vec3 to = exit->worldPosition();
    // The body follows its moved transform at the next step, keeping its velocity.
    ball->setWorldPosition({to.x, to.y, 0});
}

void Mover::fixedUpdate() {
    Transform& t = gameObject().transform;
    // A speed of 5 with a step of 0.02 s moves the object 0.1 units.
    const float step = speed * static_cast<float>(engine().time.fixedDeltaTime);
    t.position.x += direction_.x * step;
    t.position.y += direction_.y * step;
    engine().destroy(gameObject(), kLifetime);  // the first request stands
}

void Spawner::start() {
    engine().scheduler().every(gameObject().id(), spawnTime, spawnDelay, [this] { SpawnObject(); });
}

void Spawner::SpawnObject() {
    const Vec3 at = gameObject().worldPosition();
    if (GameObject* copy = engine().instantiate(spawnee, at))
        copy->transform.rotation = gameObject().worldRotation();
}

void MagnetEffect::start() {
    GameObject* ball = engine().findWithTag("Player");
    ballTransform = ball ? ball->handle() : ObjectHandle{};
    rb = ball ? ball->get<Rigidbody>() : nullptr;
}

void MagnetEffect::update() {
    GameObject* ball = ballTransform.get();
    if (!ball || !rb) return;
    const Vec3 b = ball->worldPosition();
    const Vec3 m = gameObject().worldPosition();
    const float dx = m.x - b.x, dy = m.y - b.y, dz = m.z - b.z;
    const float d = std::sqrt(dx * dx + dy * dy);
    distanceToPlayer = d;
    // The range is measured in the plane, ignoring depth. A distance of zero has no direction and
    // would divide by zero below.
    if (d > influenceRange || d == 0) return;
    const float len3 = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len3 <= 0.00001f) return;
    // Dividing by len3 gives the direction and dividing by d the falloff: with intensity 10 and no
    // depth difference, the pull is 10 at distance 1 and 5 at distance 2. A depth difference
    // lengthens len3 alone and so weakens the pull.
    pullForce = {dx / len3 / d * intensity, dy / len3 / d * intensity};
    rb->addForce(pullForce, ForceMode::Force);
}

}  // namespace hv
