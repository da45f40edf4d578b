// The render, pad and midi commands: from a command line to WAV and MIDI files.
#include "app/cli_commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/cli_args.h"
#include "app/cli_interrupt.h"
#include "app/cli_lookup.h"
#include "app/cli_notes.h"
#include "app/cli_output.h"
#include "app/cli_progress.h"
#include "app/cli_render.h"
#include "app/cli_write_errors.h"
#include "app/midi_file.h"
#include "effects/limiter.h"
#include "effects/reverb_bus.h"
#include "groove/library.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "library/pad_render.h"
#include "library/wav.h"

namespace qv::cli {

namespace {

constexpr double kMaxRenderSeconds = 600;    // bounds the memory a render takes
constexpr size_t kMaxMidiFileBytes = size_t{64} << 20;
constexpr double kMinBpm = 20, kMaxBpm = 999;  // the tempi a MIDI file can carry as the writer writes them
constexpr int kTruePeakRate = 32000;  // from this rate on the look-ahead fits an interpolator that holds every true peak

// The position of the word goes straight into the plan's fxState, with -1 when --fx is absent, so
// reordering this list changes what each word selects.
const std::string kFxChoices[] = {"dry", "room", "mix", "big"};
// grooveShapeOf falls back to position 1, "normal", and hands the position on as the speed.
const std::string kSpeedChoices[] = {"half", "normal", "double"};
// Position 1 must stay "on": grooveShapeOf compares the result with 1.
const std::string kFlairChoices[] = {"off", "on"};

std::string helpHint(const std::string& command) { return "Try 'quorvanta " + command + " --help'."; }

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// How a groove is shaped: the same options for render and midi.
struct GrooveShape {
    // Stays -1 until grooveShapeOf has found a groove.
    int grooveId = -1;
    int speed = 1;
    // kOwnSetting in swing or feel leaves the value to the groove itself, which a 0 given by the
    // user does not.
    float swing = kOwnSetting;
    float feel = kOwnSetting;
    bool flairOn = false;
    Flair flair;
    double bpm = 120;
};

// A swing or feel option: a number within 0..high, or "as-written" for the groove's own value.
float settingOption(const Arguments& args, const char* name, double high) {
    const std::string* text = args.value(name);
    if (text == nullptr) return kOwnSetting;
    // Going through matchName makes "As-Written" work as well, as for other option words.
    const std::string ownChoices[] = {"as-written"};
    if (matchName(ownChoices, *text) == 0) return kOwnSetting;
    double value = 0;
    // This first parse exists for the wording of the error, which has to mention as-written.
    // realOption then parses the text again and checks the range; its fallback is not reached,
    // because the option is known to be present.
    if (!parseReal(*text, value))
        usageError("--" + std::string(name) + " needs a number or as-written, not '" + *text + "'",
                   helpHint(args.command));
    return static_cast<float>(realOption(args, name, 0, high, 0));
}

// Turns the shared groove options into one GrooveShape, so that render and midi read the same
// command line alike. The kit matters only when --groove is absent: it then decides the style of
// the default groove.
GrooveShape grooveShapeOf(const Arguments& args, const KitChoice& kit) {
    GrooveShape shape;
    if (const std::string* groove = args.value("groove")) {
        shape.grooveId = resolveGroove(*groove);
    } else {
        // A kit's factory index doubles as the style number. A kit with a negative index takes
        // style 0, and so does one whose own style has no groove; only when style 0 is empty too
        // does the command fail.
        const int style = kit.factoryIndex >= 0 ? kit.factoryIndex : 0;
        shape.grooveId = firstGrooveOfStyle(style);
        if (shape.grooveId < 0) shape.grooveId = firstGrooveOfStyle(0);
        if (shape.grooveId < 0)
            failure("the groove library has no groove in the style of '" + fieldText(kit.kit.name) + "'",
                    "Choose one with --groove; 'quorvanta list grooves' lists them.");
    }
    const GrooveRecord* record = findGroove(shape.grooveId);
    shape.speed = choiceOption(args, "speed", kSpeedChoices, 1);
    shape.swing = settingOption(args, "swing", kMaxSwing);
    shape.feel = settingOption(args, "feel", kMaxFeel);
    shape.flairOn = choiceOption(args, "flair", kFlairChoices, 0) == 1;
    // Without flair the seed would change nothing, so it is refused instead of being silently
    // ignored.
    if (args.has("seed") && !shape.flairOn)
        usageError("--seed rolls the flair's dice and needs --flair on", helpHint(args.command));
    // The limits are exactly those of int32_t, so the cast cannot change the number. The lowest is
    // written as a subtraction because 2147483648 does not fit a 32-bit int before the minus sign
    // is applied.
    shape.flair.seed = static_cast<int32_t>(intOption(args, "seed", -2147483647LL - 1, 2147483647LL, 1));
    shape.flair.on = shape.flairOn ? 1 : 0;
    // realOption does not check its fallback, so the groove's own tempo is clamped here: a tempo
    // of 15 would become 20. Without a record the default is 120.
    shape.bpm = realOption(args, "bpm", kMinBpm, kMaxBpm,
                           std::clamp<double>(record != nullptr ? record->tempo : 120, kMinBpm, kMaxBpm));
    return shape;
}

// Tests only whether an option is present, so "--flair off" is refused as well. The list order
// decides which one is named when several are given.
void refuseGrooveOptionsWithMidi(const Arguments& args) {
    for (const char* name : {"groove", "bpm", "speed", "swing", "feel", "flair", "seed"})
        if (args.has(name))
            usageError("--" + std::string(name) + (std::string(name) == "groove" ? " and --midi name two different things to play"
                                                                            : " shapes a groove and cannot be used with --midi"),
                       helpHint(args.command));
}

// A WAV file's bytes through the writer, or a failure that says why not.
void writeWavOrFail(const std::string& path, const std::vector<unsigned char>& bytes) {
    // No bytes at all is how the WAV encoding reports audio that does not fit.
    if (bytes.empty()) failure("cannot write '" + path + "': the audio does not fit a WAV file");
    writeOutputFile(path, bytes);
}

// Takes samples and encodes them with wavBytes, the form used for the main file and for stems
// through the master chain. Stems in 32-bit float are encoded by the caller and go to the byte
// version directly.
void writeWavOrFail(const std::string& path, const std::vector<float>& samples, int rate) {
    writeWavOrFail(path, wavBytes(samples, rate));
}

// The name of an output in the report of what was written.
std::string shownPath(const std::string& path) { return path == "-" ? "standard output" : absolutePath(path); }

// A MIDI file's notes and tempo changes as frames of the render.
struct MidiPlan {
    std::vector<TimedEvent> events;
    double firstBpm = 120;
    int64_t lengthFrames = 0;
};

// Negative times and huge ones are held within 0 to 9.0e15 before the cast, since converting a
// double outside the range of int64_t is undefined.
int64_t frameOf(double seconds, int rate) {
    // The same rounding as the sequencer: the first sample at or after the exact time minus half a sample.
    const double frames = std::ceil(seconds * rate - 0.5);
    return static_cast<int64_t>(std::clamp(frames, 0.0, 9.0e15));
}

// Fills song for the caller as well as returning the plan, because renderCommand needs the song's
// tempo map to turn --bars into time.
MidiPlan midiPlanOf(const std::string& path, int rate, bool quiet, MidiSong& song) {
    const std::string content = readInputFile(path, "MIDI file", kMaxMidiFileBytes);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    std::string why;
    if (!readMidiFile(data, content.size(), song, why)) {
        // If the content is MIDI after all, the reader's own reason is shown; otherwise the
        // message says what the file really holds, which helps more than a parse error.
        const std::string kind = describeContent(data, content.size());
        failure("'" + path + "' is not a Standard MIDI File that can be played: " +
                (kind == "a MIDI file" ? why : "it is " + kind));
    }
    if (song.noteCount == 0) failure("'" + path + "' has no notes to play");
    if (song.truncated && !quiet)
        std::fprintf(stderr, "quorvanta: warning: '%s' is damaged or cut short; playing the notes read before that\n",
                     path.c_str());
    MidiPlan plan;
    plan.firstBpm = std::clamp(song.tempoMap.front().bpm, kMinBpm, kMaxBpm);
    // Tracks the latest note start so that the length can be at least one frame beyond it. With
    // the last note at frame 48000 in a song that also ends at 48000, the length becomes 48001,
    // and the note still satisfies "frame < playFrames" in noteOnsOf.
    int64_t lastNoteOn = 0;
    for (const MidiEvent& event : song.events) {
        TimedEvent timed;
        timed.frame = frameOf(event.seconds, rate);
        timed.note = event.note;
        if (event.kind == MidiEvent::Tempo) {
            timed.kind = TimedEvent::Tempo;
            timed.value = static_cast<float>(event.bpm);
        } else if (event.kind == MidiEvent::NoteOff) {
            timed.kind = TimedEvent::NoteOff;
        } else {
            timed.kind = TimedEvent::NoteOn;
            // MIDI velocities run to 127, so 127 becomes 1.0 and 64 becomes about 0.504.
            timed.value = static_cast<float>(event.velocity) / 127.0f;
            lastNoteOn = std::max(lastNoteOn, timed.frame);
        }
        plan.events.push_back(timed);
    }
    // The song ends at its last track's end, and never before its last note has started.
    plan.lengthFrames = std::max(frameOf(song.lengthSeconds, rate), lastNoteOn + 1);
    return plan;
}

// Pads with a layer switched on: the pads an export of every pad writes.
uint64_t soundingPads(const Kit& kit) {
    // Bit p stands for pad p, and one layer switched on is enough to set it. The mask has 64 bits,
    // so kPadCount must not exceed 64, and the 1 has to be a uint64_t for shifts beyond 31.
    uint64_t mask = 0;
    for (int p = 0; p < kPadCount; ++p)
        for (const Sound& layer : kit.pads[p].layers)
            if (layer[LayerField::On] > 0.5f) mask |= uint64_t{1} << p;
    return mask;
}

// Returns one path for each set bit in rising pad order, so the n-th path belongs to the n-th set
// bit. renderStems relies on this when it picks paths by its own count.
std::vector<std::string> stemPaths(const Kit& kit, uint64_t pads, const std::string& folder) {
    std::vector<std::string> paths;
    for (int p = 0; p < kPadCount; ++p)
        if ((pads >> p) & 1) paths.push_back((std::filesystem::path(folder) / padExportFileName(kit, p)).string());
    return paths;
}

// The note-ons of a plan that fall within the music, for the check of which notes play a pad.
std::vector<uint8_t> noteOnsOf(const RenderPlan& plan) {
    std::vector<uint8_t> notes;
    for (const TimedEvent& event : plan.events)
        if (event.kind == TimedEvent::NoteOn && event.frame < plan.playFrames) notes.push_back(event.note);
    return notes;
}

// The stems of a render: one file per pad that played, each as long as the mix. By default each
// is the pad with its own share of the reverb and delay returns before the master chain, as
// 32-bit float (it may pass full scale), and they add up to the mix before the master chain;
// with throughMaster each is the whole chain's output with only that pad heard, 24-bit.
void renderStems(const RenderPlan& mixPlan, const RenderResult& mix, RackSchedule* schedule, bool throughMaster,
                 const std::string& folder, MadeFiles& made, Progress& progress, std::vector<std::string>& written) {
    // Works on a copy of the plan, so switching beforeMasterChain does not touch the plan of the
    // mix.
    const auto stemPlan = std::make_unique<RenderPlan>(mixPlan);
    RenderPlan& plan = *stemPlan;
    plan.beforeMasterChain = !throughMaster;
    const int64_t frames = mix.frames;
    // A pad must both have been hit in the mix and have a layer switched on; a hit on a pad
    // without one would only give a silent file.
    const uint64_t pads = mix.padsHit & soundingPads(plan.kit);
    const std::vector<std::string> paths = stemPaths(plan.kit, pads, folder);
    size_t done = 0;
    for (int p = 0; p < kPadCount; ++p) {
        if (((pads >> p) & 1) == 0) continue;
        InterruptWatch::check();
        // The mix has filled the schedule, and one schedule serves all the stems, so it is set to
        // follow again before each of them. It is null when stems go through the master chain.
        if (schedule != nullptr) schedule->follow();
        // Renders with only pad p heard and with the frame count of the mix, so that all stems
        // line up and have the same length.
        const RenderResult stem = renderPlan(
            plan, p, frames,
            [&](int64_t f, int64_t) {
                // Progress runs over all stems together: with 4 stems of 1000 frames, frame 250 of
                // the third reports 2 * 1000 + 250 = 2250 of 4000.
                progress.update("stems", static_cast<int64_t>(done) * frames + f,
                                static_cast<int64_t>(paths.size()) * frames);
            },
            throughMaster ? nullptr : schedule, InterruptWatch::flag());
        // Checked again before writing, because a signal can end the render early and a shortened
        // stem must not become a file.
        InterruptWatch::check();
        const std::string& path = paths[done];
        // Registered before the write, so that a write failing halfway still leaves the path known
        // to the cleanup in runRender.
        made.willWrite(path);
        if (throughMaster)
            writeWavOrFail(path, stem.samples, plan.sampleRate);
        else
            writeWavOrFail(path, floatWavBytes(stem.samples, plan.sampleRate));
        written.push_back(path);
        ++done;
    }
}

// Goes from cheap to costly: option conflicts and ranges first, then kit and music, then the stems
// folder and output file, and only then the render. A mistake in the command line therefore shows
// before anything is created. Whatever it throws passes through runRender, which removes what was
// made.
int renderCommand(const Arguments& args, MadeFiles& made) {
    const bool quiet = args.has("quiet");
    const std::string* output = args.value("output");
    if (output == nullptr) usageError("render needs an output file: -o OUT.wav", helpHint("render"));
    if (args.has("bars") && args.has("seconds"))
        usageError("--bars and --seconds both set the length; give one of them", helpHint("render"));
    const bool midi = args.has("midi");
    if (midi) refuseGrooveOptionsWithMidi(args);
    const std::string* stems = args.value("stems");
    // The parser accepts "--stems=" with an empty value, so the empty folder name has to be caught
    // here.
    if (stems != nullptr && stems->empty()) usageError("--stems needs a folder", helpHint("render"));
    const bool stemsMaster = args.has("stems-master");
    if (stemsMaster && stems == nullptr)
        usageError("--stems-master says how stems are made and needs --stems DIR", helpHint("render"));

    const int rate = static_cast<int>(intOption(args, "rate", 8000, 192000, 48000));
    const int fx = choiceOption(args, "fx", kFxChoices, -1);
    // The fallback -1 lies outside 0 to 1 and so tells an absent --aggro from a given 0.
    const double aggro = realOption(args, "aggro", 0, 1, -1);
    const long long bars = intOption(args, "bars", 1, 10000, 8);
    // The fallback 0 is never used as a length: each use of seconds asks args.has("seconds")
    // first.
    const double seconds = realOption(args, "seconds", 0.001, kMaxRenderSeconds, 0);
    const NoteLayout layout = noteLayoutOption(args);
    checkOutputPath(*output, "-o", "render");

    // The text as typed is kept because the warning about unplayed notes names the kit by it.
    const std::string kitSpec = args.value("kit") != nullptr ? *args.value("kit") : std::string("House");
    const KitChoice kit = resolveKit(kitSpec);
    warnAbout(kit, quiet);
    auto plan = std::make_unique<RenderPlan>();
    plan->kit = kit.kit;
    // Changes only the plan's copy; kit keeps its own notes.
    applyNoteLayout(plan->kit, layout);
    plan->sampleRate = rate;
    plan->fxState = fx;
    plan->aggro = static_cast<float>(aggro);
    plan->truePeak = args.has("true-peak");
    if (plan->truePeak && rate < kTruePeakRate && !quiet)
        std::fprintf(stderr,
                     "quorvanta: warning: at %d Hz the limiter looks only %d samples ahead, too few to find every "
                     "peak between the samples of a bright sound; the file's true peak may pass the ceiling a little\n"
                     "Render at %d Hz or more for a file whose true peak stays under it.\n",
                     rate, Limiter::outputDelayFor(static_cast<float>(rate)), kTruePeakRate);

    if (midi) {
        MidiSong song;
        // Must run before the length is chosen, since it fills song and gives the default length.
        MidiPlan notes = midiPlanOf(*args.value("midi"), rate, quiet, song);
        plan->tempo = notes.firstBpm;
        // Moves only the events; firstBpm and lengthFrames in notes can still be read afterwards.
        plan->events = std::move(notes.events);
        // --seconds wins, then --bars, then the song's own length. A bar counts as four beats
        // whatever metre the file has: 8 bars ask for the time of beat 32, which follows the
        // song's tempo changes.
        if (args.has("seconds"))
            plan->playFrames = frameOf(seconds, rate);
        else if (args.has("bars"))
            plan->playFrames = frameOf(midiSecondsAt(song, 4.0 * static_cast<double>(bars)), rate);
        else
            plan->playFrames = notes.lengthFrames;
        // Has to come after playFrames is set, because noteOnsOf leaves out the notes that start
        // at or after it.
        if (!quiet) warnAboutUnplayedNotes(noteOnsOf(*plan), plan->kit, layout, *args.value("midi"), kitSpec);
    } else {
        const GrooveShape shape = grooveShapeOf(args, kit);
        plan->grooveId = shape.grooveId;
        plan->speed = shape.speed;
        plan->swing = shape.swing;
        plan->feel = shape.feel;
        plan->flairOn = shape.flairOn;
        plan->flair = shape.flair;
        plan->tempo = shape.bpm;
        // A bar of a groove is 16 steps, so the default of 8 bars makes 128 steps at the chosen
        // tempo.
        plan->playFrames = args.has("seconds") ? frameOf(seconds, rate)
                                               : framesOfSteps(16.0 * static_cast<double>(bars), shape.bpm, rate);
    }
    // Checked on the finished plan, as --bars, the tempo or a MIDI file can make the music longer
    // than --seconds would allow. At 48000 Hz, 28,800,000 frames are exactly 600 s and pass, and
    // one more is refused. The small tolerance only absorbs rounding and is far less than a frame.
    const double playSeconds = static_cast<double>(plan->playFrames) / rate;
    if (playSeconds > kMaxRenderSeconds + 1e-9)
        failure("the music would last " + formatSeconds(playSeconds) + "; a render is limited to " +
                    formatSeconds(kMaxRenderSeconds),
                midi ? "Render a part of it with --seconds or --bars." : "Ask for fewer --bars or a faster --bpm.");

    // Tested separately so that the message can name the real obstacle, instead of a general error
    // from creating the folder.
    if (stems != nullptr && std::filesystem::exists(*stems) && !std::filesystem::is_directory(*stems))
        failure("cannot create the stems folder '" + *stems + "': a file of that name is in the way",
                "Name another folder with --stems.");
    if (stems != nullptr && !made.makeFolders(*stems)) {
        // errno is copied at once, because building the message may call functions that change it.
        const int code = errno;
        failure("cannot create the stems folder '" + *stems + "': " + writeFailureReason(code, *stems + "/"),
                writeFailureHint(code));
    }

    // Stems that add up follow the mix's reverb: the mix records when it ran.
    std::vector<uint8_t> scheduleBits;
    // Holds a bare pointer into scheduleBits, so that vector must not be resized and has to live
    // until the last stem is done.
    RackSchedule schedule;
    const bool addingStems = stems != nullptr && !stemsMaster;
    if (addingStems) {
        // Sized from the plan, whose length and rate must be final by now. The buffer is counted
        // in bytes and the capacity in bits, hence the factor 8.
        scheduleBits.assign(scheduleBytesFor(*plan), 0);
        schedule.bits = scheduleBits.data();
        schedule.capacity = scheduleBits.size() * 8;
    }

    // A file (or a new name) is written while the mix renders, into a temporary that takes the
    // name only once every file of the command is made; standard output, a device or a pipe gets
    // the whole file at the end.
    WavFileWriter streamed(rate);
    if (!isStandardOutput(*output)) {
        const FileResult opened = streamed.open(*output);
        if (opened.error == FileError::TooLarge)
            failure("cannot write '" + *output + "': the audio does not fit a WAV file");
        // NotRegular is no failure here: the writer stays closed, streaming becomes false and the
        // output is written in one piece at the end.
        if (!opened.ok() && opened.error != FileError::NotRegular) failOutputFile(*output, opened);
    }
    const bool streaming = streamed.isOpen();
    // Called from inside renderPlan, so a write error such as a full disk ends the render by
    // throwing instead of letting it run to the end.
    const auto addFrames = [&](const float* interleaved, int count) {
        const FileResult added = streamed.add(interleaved, static_cast<size_t>(count));
        if (added.error == FileError::TooLarge)
            failure("cannot write '" + *output + "': the audio does not fit a WAV file");
        if (!added.ok()) failOutputFile(*output, added);
    };
    Progress progress(Progress::wanted(quiet));
    const auto showProgress = [&](int64_t done, int64_t total) { progress.update("render", done, total); };
    RackSchedule* const mixSchedule = addingStems ? &schedule : nullptr;
    // While streaming, the blocks go to addFrames as they are made. Otherwise the samples are
    // collected in mix.samples, which the final write needs. The two -1 stand where renderStems
    // passes a pad and a length: here the whole kit is heard and the plan sets the length.
    const RenderResult mix = streaming ? renderPlan(*plan, addFrames, showProgress, mixSchedule, InterruptWatch::flag())
                                       : renderPlan(*plan, -1, -1, showProgress, mixSchedule, InterruptWatch::flag());
    // Comes before any use of the result, as an interrupted render is incomplete.
    InterruptWatch::check();
    progress.clear();
    // Only a warning: the silent file is still written. MIDI files do not need it, since
    // midiPlanOf already refuses one without notes.
    if (!midi && mix.patternHits == 0 && !quiet)
        std::fprintf(stderr, "quorvanta: warning: the groove has no hits with these settings; the render is silent\n");
    const int64_t frames = mix.frames;

    // Stems first, so that a new main file means every file of the command was written.
    std::vector<std::string> written;
    if (stems != nullptr)
        renderStems(*plan, mix, addingStems ? &schedule : nullptr, stemsMaster, *stems, made, progress, written);
    // The last point where a signal can stop the command before the main file takes its name.
    InterruptWatch::check();
    if (!isStandardOutput(*output)) made.willWrite(*output);
    if (streaming) {
        // Completes the file and lets the temporary take the output's name, so a failure up to
        // here leaves no half-written file under that name.
        const FileResult finished = streamed.finish();
        if (!finished.ok()) failOutputFile(*output, finished);
    } else {
        writeWavOrFail(*output, mix.samples, rate);
    }
    // Called only when every file is complete; an error before this point makes runRender remove
    // what was made. Moving it up would leave partial results behind.
    made.keep();
    progress.clear();
    if (!quiet) {
        const bool onStandardOutput = isStandardOutput(*output);
        // One text serves all the lines, because each stem has as many frames as the mix.
        const std::string length = formatSeconds(static_cast<double>(frames) / rate);
        printWritten(onStandardOutput, "wrote %s (%s, %d Hz)\n", shownPath(*output).c_str(), length.c_str(), rate);
        for (const std::string& path : written)
            printWritten(onStandardOutput, "wrote %s (%s, %d Hz, %s)\n", shownPath(path).c_str(), length.c_str(), rate,
                         stemsMaster ? "24-bit" : "32-bit float");
    }
    return kExitOk;
}

}  // namespace

// Parses the command line and wraps renderCommand in the cleanup: on an interrupt or an error, the
// files and folders made so far are removed and the same exception goes on, now saying what was
// removed.
int runRender(int argc, char** argv, int first) {
    static const OptionSpec options[] = {
        {"output", 'o', true}, {"kit", 0, true},    {"groove", 0, true},     {"midi", 0, true},
        {"bars", 0, true},     {"seconds", 0, true}, {"bpm", 0, true},       {"fx", 0, true},
        {"aggro", 0, true},    {"speed", 0, true},  {"swing", 0, true},      {"feel", 0, true},
        {"flair", 0, true},    {"seed", 0, true},   {"rate", 0, true},       {"notes", 0, true},
        {"stems", 0, true},    {"stems-master", 0, false}, {"true-peak", 0, false},
        {"quiet", 'q', false}, {"help", 'h', false},
    };
    const Arguments args = parseArguments(argc, argv, first, options, "render");
    // Comes before expectWords and all other checks, so --help works even with stray words or
    // without -o.
    if (args.has("help")) return printHelp("render");
    expectWords(args, 0);
    // A signal stops the render at its next host-sized call; what it made so far goes again.
    InterruptWatch interrupts;
    // Declared outside the try block so that both handlers can still reach it.
    MadeFiles made;
    try {
        return renderCommand(args, made);
    } catch (Interrupted& stop) {
        // The exception is caught by reference and passed on with a bare throw, so what is added
        // here reaches whoever reports it.
        stop.removed = made.removeAll();
        throw;
    } catch (CliError& error) {
        const std::string removed = made.removeAll();
        // The note stays empty when nothing had been made, for example after a usage error.
        if (!removed.empty()) error.note = "removed " + removed;
        throw;
    }
}

// Renders one hit of one pad in memory and writes it at the end. Unlike render, it neither streams
// nor keeps a list of files to remove.
int runPad(int argc, char** argv, int first) {
    static const OptionSpec options[] = {
        {"output", 'o', true}, {"kit", 0, true},  {"pad", 0, true},      {"velocity", 0, true},
        {"seconds", 0, true},  {"rate", 0, true}, {"quiet", 'q', false}, {"help", 'h', false},
    };
    const Arguments args = parseArguments(argc, argv, first, options, "pad");
    if (args.has("help")) return printHelp("pad");
    expectWords(args, 0);
    const bool quiet = args.has("quiet");
    const std::string* output = args.value("output");
    if (output == nullptr) usageError("pad needs an output file: -o OUT.wav", helpHint("pad"));
    if (!args.has("kit")) usageError("pad needs a kit: --kit K", helpHint("pad"));
    if (!args.has("pad")) usageError("pad needs a pad: --pad A1..D16 or a pad name", helpHint("pad"));
    const double velocity = realOption(args, "velocity", 0, 1, 1);
    const double seconds = realOption(args, "seconds", 0.01, kMaxPadRenderSeconds, 12);
    const int rate = static_cast<int>(intOption(args, "rate", 8000, 192000, 48000));
    checkOutputPath(*output, "-o", "pad");

    const KitChoice kit = resolveKit(*args.value("kit"));
    warnAbout(kit, quiet);
    // Needs the kit first, because a pad may be given by the name it has in that kit.
    const int pad = resolvePad(kit.kit, *args.value("pad"), "pad");
    const std::vector<float> samples =
        renderPad(kit.kit, pad, static_cast<float>(velocity), rate, static_cast<float>(seconds));
    // A silent pad is worth a warning but no failure; the file is written all the same.
    if (((soundingPads(kit.kit) >> pad) & 1) == 0 && !quiet)
        std::fprintf(stderr, "quorvanta: warning: pad %s has no layer switched on; the file is silent\n",
                     padPlace(pad).c_str());
    writeWavOrFail(*output, samples, rate);
    // The samples are interleaved stereo, so half their number is the frame count: 96000 samples
    // at 48000 Hz are 1.00 s.
    if (!quiet)
        printWritten(isStandardOutput(*output), "wrote %s (%s, %d Hz)\n", shownPath(*output).c_str(),
                     formatSeconds(static_cast<double>(samples.size() / 2) / rate).c_str(), rate);
    return kExitOk;
}

// Writes the groove as notes instead of sound. The kit still matters: it picks the default groove,
// its pad mask goes into reading the pattern, and its note numbers end up in the file.
int runMidi(int argc, char** argv, int first) {
    static const OptionSpec options[] = {
        {"output", 'o', true}, {"kit", 0, true},  {"groove", 0, true}, {"bpm", 0, true},
        {"speed", 0, true},    {"swing", 0, true}, {"feel", 0, true},  {"flair", 0, true},
        {"seed", 0, true},     {"notes", 0, true}, {"quiet", 'q', false}, {"help", 'h', false},
    };
    const Arguments args = parseArguments(argc, argv, first, options, "midi");
    if (args.has("help")) return printHelp("midi");
    expectWords(args, 0);
    const bool quiet = args.has("quiet");
    const std::string* output = args.value("output");
    if (output == nullptr) usageError("midi needs an output file: -o OUT.mid", helpHint("midi"));
    const NoteLayout layout = noteLayoutOption(args);
    checkOutputPath(*output, "-o", "midi");

    KitChoice kit = resolveKit(args.value("kit") != nullptr ? *args.value("kit") : std::string("House"));
    warnAbout(kit, quiet);
    // Must come before noteMapOf, or the file would carry the kit's own notes and not those of the
    // chosen layout.
    applyNoteLayout(kit.kit, layout);
    const GrooveShape shape = grooveShapeOf(args, kit);
    auto pattern = std::make_unique<Pattern>();
    // A null flair means none, so the seed and settings in shape.flair count only with --flair on.
    readGroove(shape.grooveId, *pattern, shape.speed, shape.swing, shape.feel, shape.flairOn ? &shape.flair : nullptr,
               kit.kit.padMask());
    // An empty pattern is an error here, while render only warns about a silent file.
    if (pattern->count == 0) failure("the groove '" + fieldText(pattern->name) + "' has no hits with these settings");
    // One entry for each pad, filled by noteMapOf, through which grooveMidi turns pads into notes.
    int noteMap[kPadCount];
    noteMapOf(kit.kit, noteMap);
    const std::vector<uint8_t> bytes = grooveMidi(*pattern, noteMap, shape.bpm);
    // As with WAV data, an empty result means the content does not fit the format.
    if (bytes.empty()) failure("cannot write '" + *output + "': the groove does not fit a MIDI file");
    writeOutputFile(*output, bytes);
    if (!quiet) {
        char bpm[32];
        // %g prints 120 as "120" and 92.5 as "92.5", without trailing zeros.
        std::snprintf(bpm, sizeof bpm, "%g", shape.bpm);
        printWritten(isStandardOutput(*output), "wrote %s (%s: %d notes over %d steps at %s BPM)\n",
                     shownPath(*output).c_str(), fieldText(pattern->name).c_str(), pattern->count, pattern->steps, bpm);
    }
    return kExitOk;
}

}  // namespace qv::cli
