// The help texts of the tool and of each of its commands.
#include "app/cli_commands.h"

#include <cstdio>

#include "app/cli_args.h"
#include "app/cli_output.h"
#include "app/standalone_options.h"

namespace qv::cli {

namespace {

// Holds the help of the tool and its commands as constant text and picks one by command word.
// helpText compares the word exactly and hands back a pointer to text that lives as long as the
// program; printHelp writes that text and gives the success status, so a command can end on it at
// once. Each raw string starts right after its opening parenthesis and carries its own final
// newline, so nothing is added around it when printed. The figures in the texts are typed by hand:
// a change of a default, range or column elsewhere needs the same change here.
constexpr const char* kMainHelp =
    R"(Usage: quorvanta COMMAND [OPTIONS]

Quorvanta's synthesised drums without a host: render grooves, MIDI files and single pads to
WAV, write grooves as MIDI files, list what the instrument holds and save kits.

Commands:
  render   render a groove or a MIDI file through a kit to a WAV file (and stems)
  pad      render one hit of one pad to a WAV file
  midi     write a groove as a Standard MIDI File with a kit's notes
  list     list the factory kits, the grooves, or the pads of a kit
  kit      print a kit as kit text, or save it as a kit file
  shot     draw the editor panel as a PNG picture
  app      play Quorvanta on its own: the panel in a window, audio out, MIDI in
  help     show the help of a command

Run 'quorvanta COMMAND --help' for the options of a command.
Names of kits, grooves and pads are matched exactly first, then ignoring case.
Exit status: 0 success, 1 the command failed, 2 the command line is wrong.
)";

// A raw string keeps quotes, backslashes and line breaks as they stand, so the column alignment
// here is exactly what the terminal shows; tabs or re-indenting would change the output. The text
// ends at the first closing parenthesis directly followed by a double quote, so that pair cannot
// appear inside it; the reverse order, as after "A01 Kick.wav", is harmless. The tail rule in
// numbers: at the default 48000 Hz, 0.1 s below the threshold is 4800 frames, and the 10 s limit
// is 480000 frames.
constexpr const char* kRenderHelp =
    R"(Usage: quorvanta render -o OUT.wav [OPTIONS]

Plays a groove on its own (or a MIDI file) through the drum engine as a host would, lets the
tails ring out until the output stays below -90 dBFS for 0.1 s (at most 10 s), and writes a
24-bit stereo WAV file. Hits start on their exact samples; the first hit of the groove is on
the first frame of the file (the engine's look-ahead delay is removed).

What plays:
  -o, --output FILE      the WAV file to write (required); an old file is replaced only
                         once the new one is complete; '-' writes to standard output, and
                         a device or pipe (/dev/null, a FIFO) is written into as it is
      --kit K            a factory kit by name or index (see 'quorvanta list kits'), or a
                         kit file holding kit bytes or kit text; default House
      --groove G         a groove by name or id (see 'quorvanta list grooves'); default the
                         kit's own first groove
      --midi FILE        play a Standard MIDI File (format 0 or 1, any channel, its tempo map
                         honoured) instead of a groove: every note plays the pads whose Note
                         is that note, held until its note-off; a warning says how many notes
                         play no pad, and which --notes would play them
      --notes LAYOUT     put the kit's pads on consecutive notes first, as the main menu's
                         "Pad notes" does: gm from note 36 (General MIDI drums, kick on 36,
                         snare 38, hats 42 and 46) or c5 from note 60; default the kit's own
How long:
      --bars N           16-step bars to play (a MIDI file's bars are 4 quarter notes);
                         default 8, for a MIDI file its whole length
      --seconds S        seconds to play instead of bars
Groove shaping (not with --midi):
      --bpm X            tempo, 20 to 999; default the groove's own tempo
      --speed S          half, normal or double; default normal
      --swing VALUE      swing in steps, 0 to 0.45, or as-written (default)
      --feel VALUE       humanising, 0 to 1.6, or as-written (default)
      --flair on|off     turn the groove into an eight-bar part with fills, variations,
                         extra hits and pauses; default off
      --seed N           the flair's roll of the dice (needs --flair on); default 1
Sound:
      --fx STATE         dry, room, mix or big; default the kit's own state (a factory kit
                         starts in dry)
      --aggro A          the kit's Aggro macro, 0 to 1 (0.5 changes nothing); default the kit's
      --rate R           sample rate in Hz, 8000 to 192000; default 48000
      --stems DIR        also write one WAV per pad that played into DIR (created if needed),
                         named as the panel's export names them ("A01 Kick.wav"), all as long
                         as the main file. Each is the pad with its own share of the reverb and
                         delay returns, before the master chain, as 32-bit float: together they
                         add up to the mix before the master chain (up to what the echo's
                         saturation adds), ready for a mix of one's own
      --stems-master     make each stem the whole render with only that pad heard, through the
                         master chain and limiter, as 24-bit files (these do not add up)
      --true-peak        hold the true peak (4x oversampled, between the samples) under the
                         limiter's ceiling of -1 dBFS, so the file does not clip when it is
                         converted or played; the samples then peak near -1.15 dBFS. Below
                         32000 Hz the look-ahead is too short to hold every such peak. Without
                         it the file is what the instrument plays in a host
Output:
  -q, --quiet            print nothing on success (no progress bar either)
  -h, --help             show this help

On success the written files are printed with their length (on standard error when the
WAV file itself went to standard output). Renders are limited to 600 s of music. A progress
bar appears on standard error for renders that take more than a second when it is a terminal.
A render that is interrupted (Ctrl-C, SIGTERM) stops at once; like one that fails, it removes
the files and folders it made.

Examples:
  quorvanta render -o house.wav
  quorvanta render -o techno.wav --kit Techno --groove "Techno Main" --bars 16 --fx big
  quorvanta render -o song.wav --kit "GM Acoustic" --midi song.mid --notes gm --stems stems/
)";

// Unlike the render help, this one names no default kit: both the kit and the pad are marked as
// required. The place range A1..D16 stands for 4 banks of 16, which is 64 pads, and must agree
// with what resolvePad accepts. At the default rate the 12 s limit comes to 576000 frames, and the
// 128 faded frames last about 2.7 ms.
constexpr const char* kPadHelp =
    R"(Usage: quorvanta pad -o OUT.wav --kit K --pad PAD [OPTIONS]

Renders one hit of one pad through a private engine, exactly as the panel's pad export does:
the pad unmuted, on the main output, no pad soloed; the render stops once the sound has been
quiet for a quarter second, and the last 128 frames are faded out.

  -o, --output FILE      the WAV file to write (required); '-' for standard output
      --kit K            a factory kit by name or index, or a kit file (required)
      --pad PAD          the pad: a place A1..D16 or a pad name (required)
      --velocity V       hit strength, 0 to 1; default 1
      --seconds S        the longest the render may last, 0.01 to 60; default 12
      --rate R           sample rate in Hz, 8000 to 192000; default 48000
  -q, --quiet            print nothing on success
  -h, --help             show this help

Example:
  quorvanta pad -o kick.wav --kit House --pad A1 --velocity 0.8
)";

// The shaping options repeat the wording and ranges of the render help, so an edit to one usually
// belongs in both. With 480 ticks to a quarter note, one tick at 120 BPM lasts about 1.04 ms. The
// two note layouts fit the MIDI range of 0 to 127 for all 64 pads: gm covers notes 36 to 99 and c5
// covers 60 to 123.
constexpr const char* kMidiHelp =
    R"(Usage: quorvanta midi -o OUT.mid [OPTIONS]

Writes a groove as a format-0 Standard MIDI File (480 ticks per quarter note, channel 10) as
the panel's drag-out writes it: the pattern as it plays, after speed, swing, feel and flair,
every pad on the note the kit plays it with. One pass of the pattern is written.

  -o, --output FILE      the MIDI file to write (required); '-' for standard output
      --kit K            a factory kit by name or index, or a kit file; default House
      --groove G         a groove by name or id; default the kit's own first groove
      --bpm X            the tempo written into the file, 20 to 999; default the groove's own
      --speed S          half, normal or double; default normal
      --swing VALUE      swing in steps, 0 to 0.45, or as-written (default)
      --feel VALUE       humanising, 0 to 1.6, or as-written (default)
      --flair on|off     fills, variations, extra hits and pauses; default off
      --seed N           the flair's roll of the dice (needs --flair on); default 1
      --notes LAYOUT     write the pads on consecutive notes: gm from note 36 (General MIDI
                         drums) or c5 from note 60; default the kit's own notes
  -q, --quiet            print nothing on success
  -h, --help             show this help

Example:
  quorvanta midi -o busy.mid --groove "House Main Busy" --flair on --seed 3
)";

// The columns are listed in the order in which listKits, listGrooves and listPads print them: 3,
// 11 and 6 of them. Scripts pick columns by number, so a column added or moved there has to be
// moved here as well. The usage lines show --kit and --style as alternatives because runList
// refuses both together. The style range 0..22 is plain text, while resolveStyle takes its limit
// from kGrooveStyleCount, so a new style does not update this line by itself.
constexpr const char* kListHelp =
    R"(Usage: quorvanta list kits
       quorvanta list grooves [--kit K | --style N]
       quorvanta list pads --kit K

Prints a tab-separated table with a header line, ready for cut, awk or a spreadsheet.

  kits      index, name, kind (drums or percussion), in the order the panel's menu shows them
  grooves   index (library order), id, style, family id (-1 for a single groove), name,
            variation, tempo, swing, feel, steps, hits (as written)
  pads      place (A1..D16), index, name, category word (factory kits only), note, in use

      --kit K            grooves: the grooves in the style of a factory kit; pads: the kit
                         (a factory kit by name or index, or a kit file)
      --style N          grooves: the grooves of a style, by number 0..22 or kit name
  -h, --help             show this help
)";

// The parentheses in the usage line mean that exactly one of --text and --save must be given, the
// rule runKit enforces. --notes applies to either form, since runKit changes the notes before it
// prints or saves.
constexpr const char* kKitHelp =
    R"(Usage: quorvanta kit --kit K (--text | --save FILE.quorvanta)

  --kit K                a factory kit by name or index, or a kit file (required)
  --text                 print the kit as kit text ("QUORVANTA:..."), the form the panel's
                         "Copy kit as text" gives
  --save FILE            write the kit as a kit file (kit bytes), which the panel's kit
                         browser and the --kit option of every command read
  --notes LAYOUT         put the pads on consecutive notes first: gm from note 36 (General
                         MIDI drums) or c5 from note 60, as the main menu's "Pad notes" does
  -q, --quiet            print nothing on success (with --save)
  -h, --help             show this help
)";

// Only this help leaves out '-' as an output name. The panel size is given for 100 percent; the
// largest scale, 200, doubles both sides to 2080 x 1416 pixels, four times as many pixels.
constexpr const char* kShotHelp =
    R"(Usage: quorvanta shot -o OUT.png [OPTIONS]

Draws the editor panel as it looks with a kit loaded, without a screen, and writes it as a
PNG picture: the pads of the selected pad's bank, the chosen tab, the selected pad's waveform
and the hint line, exactly as the panel paints itself.

  -o, --output FILE      the PNG file to write (required); an old file is replaced only
                         once the new one is complete
      --tab TAB          quick, sound, pad, master or flair; default quick
      --kit K            a factory kit by name or index, or a kit file; default House
      --pad PAD          the selected pad: a place A1..D16 or a pad name; default A1
      --skin SKIN        classic, light or dark; default classic
      --scale PERCENT    the panel's size, 100 to 200 (100 is 1040 x 708 pixels); default 100
      --groove G         a groove to show in the groove strip, by name or id; default none
  -q, --quiet            print nothing on success
  -h, --help             show this help

Examples:
  quorvanta shot -o panel.png
  quorvanta shot -o jazz.png --kit Jazz --tab sound --pad A3 --skin dark --scale 200
)";

}  // namespace

// The match is case-sensitive and whole-word: "render" finds its text, while "Render" or "rend"
// gets the tool's own help. The caller must not free or change the returned text.
const char* helpText(const std::string& command) {
    if (command == "render") return kRenderHelp;
    if (command == "pad") return kPadHelp;
    if (command == "midi") return kMidiHelp;
    if (command == "list") return kListHelp;
    if (command == "kit") return kKitHelp;
    if (command == "shot") return kShotHelp;
    // This text comes from the app namespace and not from the constants above, so the options of
    // the standalone app are not to be edited here.
    if (command == "app") return app::kAppHelp;
    // Covers the empty string and every unknown word, so the result is never one of the caller's
    // own strings and needs no check for a missing text. A new command without its own line above
    // also ends up here: its --help would show the general text with no error.
    return kMainHelp;
}

// Commands return this result directly when --help is given, before they look for required
// options. That is why "quorvanta kit --help" succeeds although it names no kit.
int printHelp(const std::string& command) {
    // The text is passed as an argument and not as the format, so a percent sign written into a
    // help text is printed as it stands.
    print("%s", helpText(command));
    return kExitOk;
}

}  // namespace qv::cli
