// The panel's texts: value readouts, hints of every control and region, note names, UTF-8 decoding.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/params.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"

namespace qv {

namespace {

// Hints of the layer settings, by sound field; rows 10, 11 (named by the model), 22 and 23 are empty.
const wchar_t* const kSoundHints[kSoundFieldCount] = {
    L"How the body is made: analog style, FM, metal, or a modelled skin, plate, bar, bell, tube, string or cymbal.",
    L"The pitch the body settles on. For a cymbal: its size, smaller to the right.",
    L"How long the body rings.",
    L"Brightness: more overtones and a harder strike to the right.",
    L"The click at the very start of the hit.",
    L"Level of the body, the pitched part.",
    L"Level of the noise: snare wires, hat sizzle, claps, breath.",
    L"Warm overdrive inside the sound.",
    L"How far above its tune the hit starts before it falls.",
    L"How fast the pitch falls.",
    L"",
    L"",
    L"How long the noise lasts.",
    L"Low, band or high noise, or the bursts of a clap.",
    L"Sharpness of the noise filter.",
    L"Fade-in time: zero for drums, longer for swells and risers.",
    L"How much louder a harder hit is.",
    L"How much brighter a harder hit is.",
    L"Small changes from hit to hit, so repeats do not sound like a machine.",
    L"Level of this layer.",
    L"This layer plays for hits from this strength (0 to 127)...",
    L"...up to this strength.",
    L"",
    L"",
};

// What Char does on each model.
const wchar_t* const kCharHints[kModelCount] = {
    L"From a round sine to a triangle with more edge.",
    L"How much the second oscillator bends the first: clean to clangy.",
    L"Adds ring modulation between the six oscillators: more clang.",
    L"From square waves to softer triangles.",
    L"From skin or wood, which lose their overtones fast, to metal, which keeps them.",
    L"From skin or wood, which lose their overtones fast, to metal, which keeps them.",
    L"From skin or wood, which lose their overtones fast, to metal, which keeps them.",
    L"From skin or wood, which lose their overtones fast, to metal, which keeps them.",
    L"More breath noise and a shorter ring.",
    L"How fast the string loses its brightness.",
    L"How much the highs swell in after the stick lands: a ride's ping to the left, a crash's wash to the right.",
};

// What Spread does on each model.
const wchar_t* const kSpreadHints[kModelCount] = {
    L"The curve of the pitch fall: lingering to the left, dropping at once to the right.",
    L"The pitch of the second oscillator against the first, from half to eight times.",
    L"Pulls the six oscillators together or apart.",
    L"The distance between the two oscillators, from unison to an octave.",
    L"Where the mallet strikes: the edge to the left, the middle to the right.",
    L"Where the mallet strikes: the edge to the left, the middle to the right.",
    L"Where the mallet strikes: the end to the left, the middle to the right.",
    L"Where the mallet strikes: the rim to the left, the waist to the right.",
    L"Moves the breath to higher harmonics, like blowing harder.",
    L"Where the string is plucked: near its end to the left, the middle to the right.",
    L"Where the stick lands: the bell to the left, the edge to the right.",
};

// One row for each master field, in field order. hintOf builds its string straight from the row,
// so a new field needs its text at the same position: a missing row would be a null pointer, which
// a wstring cannot be built from.
const wchar_t* const kMasterHints[kMasterFieldCount] = {
    L"Volume of the main output.",
    L"The size of the room.",
    L"How long the reverb rings.",
    L"Darker or brighter reverb.",
    L"Level of the reverb bus.",
    L"Delay time, in step with the song's tempo.",
    L"How many repeats.",
    L"Darker or brighter repeats.",
    L"Level of the delay bus.",
    L"Repeats jump between left and right.",
    L"Compressor on the main output: tighter and denser.",
    L"Lets more of each hit's start through the compressor.",
    L"Tape saturation: rounds the peaks and thickens the lows.",
    L"Slow, gentle compression that holds the kit together.",
    L"Keeps the main output below full scale.",
    L"How much the playing strength matters, for the whole kit.",
};

// Hints of the pad settings, by pad field; rows 17 (depends on the host), 20, 21 and 22 are empty.
const wchar_t* const kPadHints[kPadFieldCount] = {
    L"The pad's volume.",
    L"Left or right.",
    L"Tunes the whole pad, in semitones.",
    L"Makes the whole pad shorter or longer.",
    L"The pad's filter: off, low pass, band pass or high pass.",
    L"Where the filter works.",
    L"Emphasis at the cutoff.",
    L"Drive warms, Crush lowers the bit depth and sample rate, Fold wraps the wave over itself.",
    L"How much grit.",
    L"Transient shaper: more or less of the hit's start.",
    L"Transient shaper: more or less of its tail.",
    L"Low shelf at 110 Hz.",
    L"The middle band, at the frequency of the next knob.",
    L"Centre of the middle band.",
    L"High shelf at 7 kHz.",
    L"Send to the reverb bus.",
    L"Send to the delay bus.",
    L"",
    L"Pads in the same group cut each other, as a closed hat cuts the open one.",
    L"The note that plays this pad.",
    L"",
    L"",
    L"",
};

// The flair column hints: how often, how long, where, amount.
const wchar_t* const kFlairColumnHints[4] = {
    L"How often it comes: never, or in the last bar of every 1, 2, 4 or 8 bars.",
    L"How long it lasts: half a beat, a beat, half a bar or the whole bar.",
    L"Where in the bar it sits: at the start, in the middle or at the end.",
    L"How much it changes the groove.",
};

// Indexed by note % 12, so the order starts at C and goes up in semitones; black keys are spelled
// as sharps.
const wchar_t* const kNoteNames[12] = {L"C", L"C#", L"D", L"D#", L"E", L"F", L"F#", L"G", L"G#", L"A", L"A#", L"B"};

// A table index from a stored value: rounded, never below 0, never past the table.
int tableIndex(float v, int count) {
    // Only NaN differs from itself. It would pass through std::clamp unchanged, and lround has no
    // defined result for it, so it becomes row 0 here.
    if (!(v == v)) return 0;
    // Clamping before rounding keeps huge values and infinities within what lround can return. The
    // upper limit is count, not count - 1, so the rounded result can still be one too high: with
    // count 4, both 3.7 and 9 give 4 here.
    const long k = std::lround(std::clamp(v, 0.0f, static_cast<float>(count)));
    // Brings that last case back into the table: 4 becomes 3 when count is 4.
    return std::clamp(static_cast<int>(k), 0, count - 1);
}

// For values shown as whole numbers and not used as a table index. NaN reads as 0, and the limit
// of a million either way keeps the result inside long, and inside int where a caller narrows it.
long roundedNumber(float v) {
    if (!(v == v)) return 0;
    return std::lround(std::clamp(v, -1.0e6f, 1.0e6f));
}

// Formats into a fixed 64-byte buffer whose size goes along to formatField, then widens the result
// as UTF-8, so a unit or sign outside ASCII is decoded as one character.
std::wstring fieldText(const SoundField& row, float v) {
    char text[64];
    formatField(row, v, text, sizeof text);
    return toWide(text);
}

}  // namespace

// Decodes zero-terminated UTF-8, one output element per decoded character. Null gives an empty
// string, so callers may pass a missing name.
std::wstring toWide(const char* text) {
    std::wstring out;
    if (text == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned char lead = *p++;
        int more = 0;
        uint32_t value = lead;
        // The tests run from the highest lead byte down because 0xF0 also passes the lower two.
        // The lead gives the count of bytes to follow and the top bits: C3 A9 starts with more = 1
        // and value = 3, then 3 << 6 | 0x29 gives 0xE9. A byte from 0x80 to 0xBF in lead position
        // matches no test and keeps its own value. The terminating zero is no continuation byte,
        // so a sequence cut off by the end of the text stops there.
        if (lead >= 0xF0) more = 3, value = lead & 0x07;
        else if (lead >= 0xE0) more = 2, value = lead & 0x0F;
        else if (lead >= 0xC0) more = 1, value = lead & 0x1F;
        // A missing continuation byte ends the character; decoding resumes at that byte.
        for (; more > 0 && *p >= 0x80 && *p <= 0xBF; --more) value = value << 6 | (*p++ & 0x3F);
        out.push_back(static_cast<wchar_t>(value));
    }
    return out;
}

// Goes through the zero-terminated form, so anything after an embedded zero in the string is
// dropped.
std::wstring toWide(const std::string& text) { return toWide(text.c_str()); }

// The way back from toWide. Each element is encoded on its own by its size, in one to four bytes;
// values that have no UTF-8 form are left out and do not fail the whole text.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t ch : text) {
        // Unsigned, so that on a platform with a signed wchar_t a negative value turns into a huge
        // one, matches no range below and is left out.
        const auto c = static_cast<uint32_t>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Top five bits after the C0 mark, then the low six after 80: 0xE9 becomes C3 A9, the
            // pair toWide reads back. The shift binds tighter than the OR, so no brackets are
            // needed.
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Surrogate halves are not characters, and UTF-8 forbids encoding them, so they are
            // skipped.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            // Four, six and six bits: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            // Three, six, six and six bits. Only a wchar_t wider than 16 bits can hold a value
            // that gets here.
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring DrumPanelImpl::noteName(int note) const {
    // A negative note would give a negative remainder and read before the start of kNoteNames, so
    // it counts as note 0.
    const int n = std::max(note, 0);
    // The octave number follows the host's convention, so the same note reads differently: 60 is
    // C5 when insideHX() holds and C3 elsewhere, where note 0 is C-2. Hints that mention notes
    // call noteName for this reason and do not spell the name out.
    const int octave = host.insideHX() ? n / 12 : n / 12 - 2;
    return std::wstring(kNoteNames[n % 12]) + std::to_wstring(octave);
}

// The readout of control i. Its target decides which table or formatter reads the stored value:
// choices go through tableIndex to a name, a few pad fields have wording of their own, and the
// rest is left to formatField or formatParam. An index outside ctls gives an empty string.
std::wstring DrumPanelImpl::valueText(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return {};
    const Ctl& c = ctls[i];
    const float v = boundValue(i);
    switch (c.target) {
        case Target::Layer:
            // Velocity limits are stored as fractions and shown on the 0 to 127 scale their hints
            // speak of: 0.5 is 63.5 and reads 64.
            if (c.field == LayerField::VelLow || c.field == LayerField::VelHigh)
                return std::to_wstring(roundedNumber(v * 127));
            if (c.field == LayerField::Model) return toWide(kModelNames[tableIndex(v, kModelCount)]);
            // The literal count bounds the lookup, here and for Filter and Grit below. A choice
            // added to a name table needs its count raised too, or it shows under the last name
            // inside the old bound.
            if (c.field == LayerField::NoiseType) return toWide(kNoiseModeNames[tableIndex(v, 4)]);
            return fieldText(field(i), v);
        case Target::Pad: {
            switch (c.field) {
                case PadField::Pan: {
                    // Under 0.005 the percentage would round to 0, so the text says Centre. The
                    // test is negated because a comparison with NaN is false, which makes NaN read
                    // as Centre too. Otherwise the sign picks the side: -0.25 reads 25% left.
                    if (!(std::fabs(v) >= 0.005f)) return L"Centre";
                    return std::to_wstring(roundedNumber(std::fabs(v) * 100)) + (v < 0 ? L"% left" : L"% right");
                }
                case PadField::Filter: return toWide(kFilterNames[tableIndex(v, 4)]);
                case PadField::Grit: return toWide(kGritNames[tableIndex(v, 3)]);
                case PadField::Output: {
                    // Negative values count as 0, the main output. Above that the same number is
                    // worded by host: 3 reads "Track +3", an offset from the channel's own track,
                    // or "Out 3".
                    const long n = std::max(0L, roundedNumber(v));
                    if (n == 0) return L"Main";
                    return (host.insideHX() ? L"Track +" : L"Out ") + std::to_wstring(n);
                }
                case PadField::Choke: {
                    const long n = std::max(0L, roundedNumber(v));
                    return n == 0 ? std::wstring(L"Off") : L"Group " + std::to_wstring(n);
                }
                // The narrowing to int cannot overflow, as roundedNumber stays within a million.
                case PadField::Note: return noteName(static_cast<int>(std::max(0L, roundedNumber(v))));
                default: return fieldText(field(i), v);
            }
        }
        case Target::Quick: return fieldText(field(i), v);
        case Target::Master: {
            char text[64];
            // Master fields go to formatParam unchanged, so their field numbers must stay equal to
            // its parameter numbers.
            formatParam(c.field, v, text, sizeof text);
            return toWide(text);
        }
        case Target::Aggro: {
            char text[64];
            // Aggro is a single parameter, so its fixed number is used and c.field plays no part.
            formatParam(kAggroParam, v, text, sizeof text);
            return toWide(text);
        }
    }
    return {};
}

// The sentence that explains control i, without its name or value; hintText puts those in front.
// Fields whose meaning depends on the model or the host are picked out before the general tables,
// where their rows are empty.
std::wstring DrumPanelImpl::hintOf(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return {};
    const Ctl& c = ctls[i];
    switch (c.target) {
        case Target::Layer:
            // Char and Spread do something different on each model, so the current layer's model
            // picks the row. These two lookups have no clamp and rely on layerModel() being below
            // kModelCount.
            if (c.field == LayerField::Char) return kCharHints[layerModel()];
            if (c.field == LayerField::Spread) return kSpreadHints[layerModel()];
            return kSoundHints[std::clamp(c.field, 0, kSoundFieldCount - 1)];
        case Target::Master: return kMasterHints[std::clamp(c.field, 0, kMasterFieldCount - 1)];
        case Target::Quick:
            // Quick controls reuse the layer field numbers but have wording for the whole sound,
            // so kSoundHints is not used; a field without a case here gets no hint.
            switch (c.field) {
                case LayerField::Tone: return L"Darker and softer to the left, brighter and harder to the right.";
                case LayerField::Snap: return L"The stick or beater: more click at the start of each hit.";
                case LayerField::Body: return L"The drum's own tone: the boom of a kick, the ring of a tom.";
                case LayerField::Noise: return L"The noise in it: snare wires, a cymbal's wash, a clap's air.";
                case LayerField::Drive: return L"Drives the sound into saturation, from warm to broken.";
                case LayerField::Attack: return L"A slower start: the hit fades in instead of striking.";
                case LayerField::Vary: return L"Each hit a little different, as a player's are.";
                default: return {};
            }
        case Target::Aggro: return L"The whole kit: 50 as made, down mellow, up driven and clipped.";
        case Target::Pad:
            // Must come before the kPadHints lookup, whose row for Output is empty. The host kind
            // is asked first, since there the number means a mixer track however many outputs the
            // host reports.
            if (c.field == PadField::Output) {
                if (host.insideHX()) return L"The mixer track this pad plays on, counted from the channel's own track.";
                if (host.outputs() > 1) return L"The output this pad plays on.";
                return L"The app has one output: pads play on Main.";
            }
            return kPadHints[std::clamp(c.field, 0, kPadFieldCount - 1)];
    }
    return {};
}

// The two-part hint for whatever the pointer is over. One number, hover, covers everything: below
// ctls.size() it is a control index, and higher codes stand for pads, the waveform, the groove
// strip and boxes, tested in that order.
std::wstring DrumPanelImpl::hintText() const {
    const int code = hover;
    if (code >= 0 && code < static_cast<int>(ctls.size())) {
        const Ctl& c = ctls[code];
        std::wstring caption;
        // The order of these tests matters. Master and Aggro are named first, so the Quick tab
        // test cannot catch them; on that tab a control's own label wins over labelOf. Layer
        // fields from VelLow upwards share one caption, so a lower limit of 0.5 reads "Vel range:
        // 64".
        if (c.target == Target::Master) caption = toWide(kMasterFields[std::clamp(c.field, 0, kMasterFieldCount - 1)].name);
        else if (c.target == Target::Aggro) caption = L"Aggro";
        else if (c.target == Target::Quick || tab == QuickTab) caption = c.label ? c.label : labelOf(code);
        else if (c.target == Target::Layer && c.field >= LayerField::VelLow) caption = L"Vel range";
        else caption = labelOf(code);
        return caption + L": " + valueText(code) + L"\n" + hintOf(code);
    }
    if (code >= kHoverPad && code < kHoverPad + kPadsPerBank)
        return L"Click a pad to hear and select it: higher up is harder.\n"
               L"Drag it onto another pad to swap them. Right-click for more.";
    if (code == kHoverWave) return L"The selected pad's hit.\nDrag it out of the window to get it as a WAV file.";
    if (code == kHoverGroove) {
        // Without a pattern there is nothing to drag out, so the text invites a click instead.
        if (engine().pattern().count <= 0) return L"Grooves are drum patterns for every kit.\nClick to pick one.";
        return L"The groove, one row for each pad it plays.\n"
               L"Drag it out of the window to get it as a MIDI file with this kit's notes.";
    }
    // A box code is its box number plus kHoverBox. A code that fits no case or range below, such
    // as a plain spot on the panel, ends at the general help on the last lines.
    const int b = code - kHoverBox;
    switch (b) {
        case box::KitName:
            return L"Kits: 15 drum kits, 8 percussion kits and your own, in categories.\n"
                   L"Drop a kit, category or sound file on the window to add it.";
        // Counts on the four bank boxes having consecutive numbers, as drawPanelPicture does when
        // it presses BankA + pad / kPadsPerBank. The layer boxes below follow the same rule.
        case box::BankA: case box::BankA + 1: case box::BankA + 2: case box::BankA + 3:
            // 60 to 75 are the 16 notes of the bank: C3 to D#4, or C5 to D#6 when insideHX()
            // holds.
            return L"Four banks of 16 pads. Bank A plays notes " + noteName(60) + L" to " + noteName(75) +
                   L",\nB, C and D the next 16 notes each.";
        case box::Layer1: case box::Layer1 + 1: case box::Layer1 + 2: case box::Layer1 + 3:
            return L"Up to four layers for each pad, each with its own sound and velocity range.\n"
                   L"Right-click to copy, paste or split the velocity evenly.";
        case box::Routing:
            if (host.insideHX()) return L"Sends pads to their own mixer tracks,\ncounted from this channel's track.";
            return L"Sends pads to their own outputs.";
        case box::PadName: return L"The selected pad. Click to rename it.";
        case box::Play: return L"Plays the groove on its own, at the song's tempo.\nClick again to stop.";
        case box::PrevGroove: case box::GrooveName: case box::NextGroove:
            return L"Grooves: patterns in the style of each kit, each with variations (Intro, Break, Fill...). "
                   L"This kit's own come first.\n"
                   L"Speed, Swing and Feel at the top of the menu change how any groove is played, also in its MIDI.";
        case box::WithSong:
            return L"On: the groove starts and stops with the song and keeps to its bars.\n"
                   L"Off: it plays only from its own Play button.";
        case box::PianoRoll:
            return L"Puts the groove into the piano roll of this channel, with this kit's notes.\n"
                   L"With song switches off, so the groove does not play twice.";
        case box::Undo: return L"Undo: takes back the last change to the kit, fifty steps deep.";
        case box::Redo: return L"Redo: brings back what Undo took away.";
        case box::TabFlair:
            return L"Flair: adds fills, variations, extra hits and pauses to the groove,\n"
                   L"so it becomes an eight-bar part of its own. A dot shows when it is on.";
        case box::FlairOn: return L"Switches Flair on and off. Off, the groove plays as it was written.";
        case box::RollAgain:
            return L"Deals a new version with the same settings.\n"
                   L"The version you have is saved with the project and goes into the piano roll and MIDI as you hear it.";
        // Leaves the switch for the range tests below, which cover runs of boxes without a label
        // for each number.
        default: break;
    }
    // The column is taken from the box number itself, not from its distance to FlairFirst: a
    // number with remainder 1 gets the "how long" hint. Renumbering the boxes by anything but a
    // multiple of four would shift the hints against the columns.
    if (b >= box::FlairFirst && b <= box::FlairLast)
        return std::wstring(kFlairColumnHints[b % 4]) + L"\nClick for the next choice, right-click for the one before.";
    // All boxes numbered from FxDry to FxBig share this text, so a box inserted between them would
    // show it too.
    if (b >= box::FxDry && b <= box::FxBig)
        return L"FX states: Dry has no reverb, echo or bus compression. Room, Mix and Big add more space and glue.\n"
               L"AGGRO works in all four. Knobs you turn on MASTER and PAD are kept in the state you are in.";
    return L"Drag a knob up or down. Shift is finer, a double-click resets.\n"
           L"Ctrl+click types a value. Bank A plays the notes from " + noteName(60) + L" up.";
}

}  // namespace qv
