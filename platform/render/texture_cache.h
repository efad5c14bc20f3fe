// The renderer's one cache of drawn textures: shapes, pictures and text lines, each under a
// 64-bit key, the least recently used destroyed first once a count or byte limit is passed.
// Entries remember the frame they were last used in (see tick()), so that big ones nothing
// draws any more can go early (dropIdle()).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>

namespace hv {

class TextureCache {
  public:
    struct Entry {
        SDL_Texture* texture;
        int w, h;
        std::size_t bytes;
        std::list<uint64_t>::iterator lru;
        uint64_t used;  // the frame it was last found or added in
    };

    TextureCache(std::size_t maxEntries, std::size_t maxBytes)
        : maxEntries_(maxEntries), maxBytes_(maxBytes) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;
    ~TextureCache() {
        for (auto& [key, e] : entries_)
            SDL_DestroyTexture(e.texture);
    }

    // The entry under `key`, now the most recently used; nullptr when there is none.
    const Entry* find(uint64_t key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        it->second.used = frame_;
        return &it->second;
    }

    // Keeps `texture` (the cache owns it from here) and trims to the limits, never below the
    // entry just added.
    const Entry* add(uint64_t key, SDL_Texture* texture, int w, int h) {
        if (auto old = entries_.find(key); old != entries_.end()) drop(old);
        lru_.push_front(key);
        const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        bytes_ += bytes;
        const Entry* e =
            &entries_.emplace(key, Entry{texture, w, h, bytes, lru_.begin(), frame_}).first->second;
        while (lru_.size() > 1 && (entries_.size() > maxEntries_ || bytes_ > maxBytes_))
            drop(entries_.find(lru_.back()));
        return e;
    }

    // A new frame begins: what is found or added from here is stamped with it.
    void tick() { ++frame_; }
    // Destroys the entries of at least `minBytes` last used before the frame `frames` ago
    // (0: not yet in this frame). Only the idle end of the recency list is walked.
    void dropIdle(std::size_t minBytes, uint64_t frames) {
        for (auto it = lru_.end(); it != lru_.begin();) {
            const auto e = entries_.find(*std::prev(it));
            if (e->second.used + frames >= frame_) break;  // it and all more recent are in use
            if (e->second.bytes >= minBytes)
                drop(e);  // erases the list node before `it`, which stays valid
            else
                --it;
        }
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    void drop(std::unordered_map<uint64_t, Entry>::iterator it) {
        bytes_ -= it->second.bytes;
        SDL_DestroyTexture(it->second.texture);
        lru_.erase(it->second.lru);
        entries_.erase(it);
    }

    std::size_t maxEntries_, maxBytes_;
    std::unordered_map<uint64_t, Entry> entries_;
    std::list<uint64_t> lru_;
    std::size_t bytes_ = 0;
    uint64_t frame_ = 0;
};

}  // namespace hv
