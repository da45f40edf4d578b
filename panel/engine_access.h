// PanelEngine: every read and write the editor panel makes of the engine, in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "groove/pattern.h"

namespace qv {

class Drums;

// The panel's way into the engine. Single settings are read and written lock-free, names, whole
// pads and several layers at once go through the engine's scoped accessor of the live kit (a
// short hold of its lock), kits and grooves are handed over whole, pad hits go through the
// lock-free event ring. Main thread for every call.
class PanelEngine {
public:
    explicit PanelEngine(Drums& drums) : drums_(drums), pattern_(std::make_unique<Pattern>()) {}
    Drums& drums() { return drums_; }

    // Single settings, lock-free.
    float layer(int pad, int layer, int field) const;
    void setLayer(int pad, int layer, int field, float value);
    float pad(int pad, int field) const;
    void setPad(int pad, int field, float value);
    float master(int field) const;
    float aggro() const;
    int fxState() const;  // the kit's FX state rounded and clamped to 0..3
    bool padInUse(int pad) const;
    // Bit p: pad p is in use (named, or a layer switched on).
    uint64_t padsInUse() const;
    // A host parameter's knob position set the engine's own way (FX switches included).
    void setParam(int index, float position);

    // Names and kind; written only under the engine lock, read here byte by byte.
    std::string padName(int pad) const;
    std::string kitName() const;
    int kitKind() const;

    // Whole-kit work under the engine lock.
    void copyKit(Kit& out) const;
    void copyPad(int pad, Pad& out) const;
    // The undo snapshot: the kit record, then the bytes of aggro and fx.
    std::vector<unsigned char> snapshot() const;
    // Replaces the live kit as it is (undo and redo) and counts a kit replacement.
    void replaceKit(const Kit& kit);
    // Switches to a kit the way a program change does (note map and routing kept).
    void switchTo(const Kit& kit);
    // Exchanges two pads' records, each keeping its own Note.
    void swapPads(int a, int b);
    // Adds delta to `field` of every switched-on layer of the pad, each clamped to its row.
    void addToLayersOn(int pad, int field, float delta);
    void setPadName(int pad, const std::string& name);
    void setKitName(const std::string& name, int kind);
    void setKitKind(int kind);
    // Sets a layer to the layer defaults (On 1).
    void resetLayer(int pad, int layer);

    // Engine state the timer polls.
    // Bit p: pad p was hit since the last take.
    uint64_t takeHits();
    float outputPeak() const;
    float limiterGain() const;
    int32_t kitSerial() const;
    float playhead() const;
    bool withSong() const;
    bool ownPlay() const;
    void setWithSong(bool on);
    void setOwnPlay(bool on);
    // Plays a pad at velocity 0..1 at the next block.
    void postHit(int pad, float velocity);

    // Grooves. pattern() copies the pattern the groove plays; the reference holds until the next call.
    const Pattern& pattern() const;
    int speed() const;
    Flair flair() const;
    // Makes groove `id` current with the engine's speed, swing, feel and flair (under the lock).
    void useGroove(int id);
    // Changes the flair settings under the lock and rebuilds the pattern of the current groove.
    void setFlair(const Flair& flair);
    // The swing and feel settings (kOwnSetting: the groove's own).
    float swing() const;
    float feel() const;
    // Sets speed, swing and feel: the pattern of the current groove is read with them outside the
    // lock and handed over under it.
    void shapeGroove(int speed, float swing, float feel);
    // A copy of the current pattern, taken under the lock.
    void copyPattern(Pattern& out) const;
    // The song tempo in beats per minute.
    double tempo() const;

    // Whole pads, layers and note maps, as the pad, layer and main menus change them.
    // Replaces a pad under the engine lock; the pad keeps its Note, and its Output when keepOutput.
    void putPad(int pad, const Pad& value, bool keepOutput);
    // One layer's settings, read and written lock-free.
    Sound layerRow(int pad, int layer) const;
    void setLayerRow(int pad, int layer, const Sound& row);
    // Every pad p plays on note first + p (at most 127), under the engine lock.
    void setNotes(int first);

private:
    Drums& drums_;
    std::unique_ptr<Pattern> pattern_;  // the last copy pattern() made
};

}  // namespace qv
