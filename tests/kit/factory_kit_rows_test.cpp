// The factory kit table itself: every row parses whole, every value lies in its field's range, the
// pad names are the published ones, and the FX lines and trims fit the kits they belong to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kit/factory_kits.h"

namespace qv {
namespace {

// The published pad names of the 23 factory kits, pads 0..31; an empty name is an absent pad.
const char* const kExpectedNames[kFactoryKitCount][kFactoryPadRows] = {
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Shaker", "Tambourine", "Conga Hi", "Conga Lo",
     "Conga Slap", "Cowbell", "Clap Room", "Snap", "Bongo", "Clave", "Open Hat 2", "Ride Bell", "Sub Boom", "Kick Soft",
     "Stab Perc", "Noise Riser"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick Rumble", "Kick Hard", "Metal Hit",
     "Industrial Clank", "Shaker", "Tom Echo", "Zap", "Blip", "Clap Verb", "Hat Noise", "Rim Delay", "Ride Dry",
     "Perc Low", "Sub Drop", "Noise Sweep", "Crash Reverse"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Clap Big", "Snare Roll", "Shaker", "Open Hat 2",
     "Crash Long", "Tambourine", "Downlifter", "Impact", "Tom Hi", "Ride Bell", "Kick Tail", "Zap", "Perc Pluck",
     "Snap", "Cowbell", "Noise Riser"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Snare Ghost", "Snare Rim", "Kick Sub",
     "Kick Knock", "Shaker", "Ride Bell", "Hat Tick", "Snare Verb", "Tambourine", "Bongo", "Zap", "Reese Hit",
     "Crash Short", "Clap Layer", "Sub Drop", "Noise Riser"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick 808", "Snare Crack", "Snare Ghost",
     "Ride Ping", "Rim Shot", "Timbale", "Cowbell", "Air Horn Blip", "Gunshot", "Shaker", "Tambourine", "Bongo Hi",
     "Bongo Lo", "Sub Drop", "Siren Zap", "Crash Trash"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick Boom", "Kick Knock", "Snare Rim", "Snap",
     "Shaker", "Tambourine", "Conga", "Bongo", "Cowbell", "Woodblock", "Scratch", "Vinyl Hit", "Rim", "Crash Dusty",
     "Hat Open 2", "Clap Stack"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "808 Long", "808 Distorted", "Kick Punch",
     "Hat Roll", "Hat Soft", "Open Hat Long", "Snap", "Rim Click", "Perc Pluck", "Bell Perc", "Shaker",
     "Vox Chop Zap", "Sub Drop", "Clap Verb", "Reverse Crash", "Riser"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Gated Snare", "Big Tom Lo", "Big Tom Hi",
     "Syn Tom", "Clap Wide", "Tambourine", "Cowbell", "Shaker", "Laser", "Snare Electric", "Kick Deep",
     "Crash Shimmer", "Orch Hit Perc", "Clave", "Ride Bell", "Noise Swell"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Cowbell 808", "Clave", "Conga Hi", "Conga Lo",
     "Maracas", "Zap", "Zap Hi", "Blip", "Kick Short", "Laser Tom", "Clap Echo", "Snare Noise", "Robot Click",
     "Sub Bomb", "Ride Bell", "Hat Open 2"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick Room", "Snare Room", "Snare Ghost",
     "Hat Half Open", "Ride Bell", "Tambourine", "Cowbell", "Conga", "Bongo", "Rim Shot", "Shaker", "Crash Splash",
     "Woodblock", "Clap Room", "Tom Room", "Kick Dirty"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick Soft", "Snare Brush", "Rim Soft", "Shaker",
     "Vinyl Crackle", "Kalimba", "Wood Knock", "Conga Soft", "Finger Snap", "Tambourine", "Bell Soft", "Ride Dark",
     "Sub Kick", "Tom Soft", "Clap Far", "Rain Swell"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick Tight", "Snare Rimshot", "Snare Ghost",
     "Crash 2", "China", "Splash", "Ride Bell", "Hat Half Open", "Tambourine", "Shaker", "Cowbell", "Floor Tom",
     "Hand Clap", "Kick Room", "Snare Room", "Stick Click"},
    {"Conga Open", "Conga Mute", "Conga Slap", "Tumba", "Quinto", "Bongo Macho", "Bongo Hembra", "Timbale Hi",
     "Timbale Lo", "Paila", "Cowbell Lo", "Cowbell Hi", "Clave", "Guiro", "Maracas", "Cabasa", "Agogo Hi", "Agogo Lo",
     "Surdo Open", "Surdo Mute", "Whistle", "Cuica Hi", "Cuica Lo", "Tamborim", "Egg Shaker", "Woodblock", "Caxixi",
     "Guiro Long", "Cuica Mid", "Cuica Deep", "Castanets", ""},
    {"Djembe Bass", "Djembe Tone", "Djembe Slap", "Dundun", "Sangban", "Kenkeni", "Dundun Bell", "Talking Drum",
     "Talking Drum Hi", "Shekere", "Udu", "Udu Hi", "Balafon Lo", "Balafon Hi", "Kalimba", "Log Drum", "Agogo Hi",
     "Agogo Lo", "Clap", "Woodblock", "Egg Shaker", "Conga", "Log Drum Hi", "Caxixi", "Ashiko Bass", "Ashiko Tone",
     "Ashiko Slap", "Atumpan Lo", "Atumpan Hi", "Bata Open", "Bata Slap", "Seed Rattle"},
    {"Darbuka Doum", "Darbuka Tek", "Darbuka Ka", "Darbuka Slap", "Riq Jingles", "Riq Doum", "Riq Tek", "Daf",
     "Bendir", "Davul Boom", "Davul Stick", "Zills", "Naqqara Hi", "Naqqara Lo", "Finger Snap", "Hand Clap",
     "Tabl Baladi", "Tar Frame", "Sagat Muted", "Bell Tree", "Egg Shaker", "Darbuka Roll", "Doum Deep", "Tombak Tom",
     "Tombak Bak", "Kasik", "Bendir Slap", "Daf Tek", "Caxixi", "Cabasa", "", ""},
    {"Tabla Na", "Tabla Tin", "Tabla Te", "Tabla Tun", "Bayan Ge", "Bayan Ge Bend", "Bayan Ke", "Dholak Lo",
     "Dholak Hi", "Mridangam Tha", "Mridangam Dhi", "Mridangam Num", "Ghatam", "Ghatam Hi", "Kanjira", "Manjira",
     "Manjira Muted", "Ghungroo", "Chimta", "Dhol Dagga", "Dhol Tilli", "Khol", "Egg Shaker", "Bell", "Khartal",
     "Damru", "Pakhawaj Lo", "Pakhawaj Hi", "Kanjira Bend", "Gourd Shaker", "", ""},
    {"Bass Drum", "Bass Drum Soft", "Timpani Lo", "Timpani Hi", "Snare Drum", "Snare Roll", "Clash Cymbals",
     "Suspended Cymbal", "Tam-tam", "Gong", "Triangle", "Glockenspiel", "Tubular Bell", "Xylophone", "Marimba",
     "Woodblock", "Castanets", "Tambourine", "Sleigh Bells", "Anvil", "Whip", "Ratchet", "Crotale", "Concert Tom",
     "Castanets Flair", "Temple Block Hi", "Temple Block Lo", "Guiro", "Bak", "Maracas", "", ""},
    {"Footstep", "Door Knock", "Table Thump", "Glass Clink", "Bottle Tap", "Bottle Blow", "Keys Jingle",
     "Paper Rustle", "Finger Snap", "Hand Clap", "Pot Lid", "Pan Hit", "Stick Click", "Book Drop", "Coin Drop",
     "Match Strike", "Water Drop", "Chair Creak", "Box Hit", "Zipper", "Spoon Tap", "Rubber Band", "Body Slap",
     "Window Tap", "Rice Jar", "Matchbox", "Pencil Tap", "", "", "", "", ""},
    {"Anvil", "Great Bell", "Iron Bell", "Cowbell Lo", "Cowbell", "Low Boom", "Metal Thud", "Gong", "Singing Bowl",
     "Pipe Hit", "Oil Drum", "Triangle", "Triangle Muted", "Wind Chimes", "Spring Hit", "Brake Drum", "Sheet Metal",
     "Rail Hit", "Tank Hit", "Tubular Bell", "Sleigh Bells", "Chain Drop", "Dark Bell", "Chain Rattle", "", "", "",
     "", "", "", "", ""},
    {"Zap Lo", "Zap Mid", "Zap Hi", "Laser", "Blip", "Blip Lo", "FM Bell", "FM Tom", "Ring Metal", "Square Perc",
     "Sub Drop", "Boom", "", "Noise Burst", "Click", "Glitch", "Pluck Perc", "Resonant Ping", "Bit Crush Snare",
     "Fold Kick", "Synth Shaker", "Synth Cabasa", "Wobble Hit", "Downlifter", "", "", "", "", "", "", "",
     "Noise Riser"},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Chinese Cymbal", "Ride Bell", "Tambourine",
     "Splash", "Cowbell", "Crash 2", "Vibraslap", "Ride 2", "Hi Bongo", "Low Bongo", "Mute Hi Conga",
     "Open Hi Conga", "Low Conga", "Hi Timbale", "Low Timbale", "High Agogo"},
    {"Kick", "Cross Stick", "Snare", "Brush Slap", "Brush Swish", "Low Tom 2", "Closed Hat", "Low Tom", "Foot Hat",
     "Mid Tom 2", "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Ride Sizzle", "Ride Bell",
     "Brush Tap", "Brush Swirl", "Snare Ghost", "Rim Shot", "Splash", "Crash Dark", "Kick Feather", "Mallet Tom",
     "Hat Half Open", "Finger Snap", "Shaker", "Cowbell", "", ""},
    {"Kick", "Side Stick", "Snare", "Clap", "Snare 2", "Low Tom 2", "Closed Hat", "Low Tom", "Pedal Hat", "Mid Tom 2",
     "Open Hat", "Mid Tom", "Hi Tom 2", "Crash", "Hi Tom", "Ride", "Kick 2", "Kick Tight", "China", "Crash 2",
     "Splash", "Stack", "Crash Choked", "Ride Bell", "Snare Ghost", "Snare Crack", "Floor Tom", "Floor Tom Lo",
     "Hat Half Open", "Cowbell", "Tambourine", ""},
};

// The House rows as published, pads 0..31, and its Room and Big lines.
const char* const kHouseRows[kFactoryPadRows] = {
    "Kick|kick|f 0=-5.2|s 1=52 2=0.5 3=0.75 4=0.45 6=0.18 7=0.22 8=32 9=0.025 10=0.08 12=0.012 13=2",
    "Side Stick|perc|f 0=1.5|s 0=6 1=1700 2=0.05 3=0.8 4=0.85 8=0 10=0.55 11=0.3",
    "Snare|snare|f 0=-2.5|s 1=195 2=0.16 3=0.72 4=0.35 5=0.65 6=0.75 8=10 9=0.02 10=0.2 12=0.2 13=2 14=0.1",
    "Clap|clap|f 0=0.5|s 3=0.56 4=0 5=0 6=1 12=0.3 13=3 14=0.32",
    "Snare 2|snare|f 0=-1.5|s 1=230 2=0.16 3=0.8 4=0.35 5=0.65 6=0.75 8=10 9=0.02 10=0.2 12=0.14 13=2 14=0.1",
    "Low Tom 2|tom|f 0=-5|s 1=95 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Closed Hat|hat|f 0=-6.4 18=1|s 0=10 1=5346 2=0.176 3=0.9 4=0.2 6=0.25 8=0 10=0.072 11=0.9 12=0.042 13=2 17=0.6 18=0.4",
    "Low Tom|tom|f 0=-5|s 1=113.05 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Pedal Hat|hat|f 0=-5.8 18=1|s 0=10 1=5346 2=0.096 3=0.78 4=0.2 6=0.25 8=0 10=0.062 11=0.9 12=0.032 13=2 17=0.6 18=0.4",
    "Mid Tom 2|tom|f 0=-5|s 1=133.95 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Open Hat|ohat|f 0=-7.3 18=1|s 0=10 1=5346 2=1.344 3=0.8 4=0.2 6=0.1 8=0 10=0.218 11=0.9 12=0.188 13=2 17=0.6 18=0.4",
    "Mid Tom|tom|f 0=-5|s 1=159.6 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Hi Tom 2|tom|f 0=-5|s 1=190 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Crash|cym|f 0=-6.7|s 0=10 1=2520 2=3.15 3=1 6=0.2 8=0 10=0.85 11=0.9 12=0.03 13=2 18=0.3|s 3=0.85 4=0.35 5=0 6=1 12=0.135 13=2 14=0.1 17=0.6 18=0.3 19=0.4",
    "Hi Tom|tom|f 0=-5|s 1=226.1 2=0.35 3=0.4 4=0.25 6=0.06 8=10 9=0.06 10=0.05 12=0.03 13=0",
    "Ride|ride|f 0=-13.7|s 0=10 1=4199 2=2.4 3=1 4=0.6 6=0.1 8=0 10=0.25 11=0.45 12=0.02 13=2 18=0.25 19=0.8|s 3=1 4=0 5=0 6=1 12=0.408 13=2 18=0.4 19=0.55",
    "Shaker|hat|f 0=-7.5|s 3=0.72 4=0 5=0 6=1 12=0.08 14=0.1 15=0.012 18=0.6",
    "Tambourine|hat|f 0=-4.8|s 0=10 1=5200 2=0.748 3=1 4=0.2 6=0.3 8=0 10=0.7 11=0.9 12=0.05 13=2 15=0.002 18=0.5",
    "Conga Hi|perc|f 0=-4.8|s 0=4 1=330 2=0.6 3=0.7 4=0.6 6=0.1 8=1.5 9=0.03 10=0.7 11=0.3 12=0.03",
    "Conga Lo|perc|f 0=-3.4|s 0=4 1=240 2=0.6 3=0.7 4=0.6 6=0.1 8=1.5 9=0.03 10=0.7 11=0.3 12=0.03",
    "Conga Slap|perc|f 0=0.9|s 0=4 1=363 2=0.12 3=0.8 4=0.85 6=0.4 8=2 10=0.45 11=0.45 12=0.05",
    "Cowbell|perc|f 0=-9.4|s 0=3 1=560 2=0.45 3=0.55 4=0.2 8=0 10=0 11=0.48|s 3=1 4=0 5=0 6=1 12=0.3 13=2 15=0.06 18=0.4 19=0.3",
    "Clap Room|clap|f 0=-0.4 15=0.5|s 4=0 5=0 6=1 12=0.6 13=3 14=0.32",
    "Snap|clap|f 0=2.9|s 3=0.8 4=0.9 5=0 6=0.9 12=0.035 14=0.4",
    "Bongo|perc|f 0=0.6|s 0=4 1=460 2=0.28 3=0.7 4=0.65 8=2 9=0.02 10=0.6 11=0.3",
    "Clave|perc|f 0=2.8|s 0=6 1=2400 2=0.07 3=0.8 4=0.6 8=0 10=0.6 11=0.25",
    "Open Hat 2|ohat|f 0=-11 18=1|s 0=10 1=6156 2=1.6 3=0.8 4=0.2 6=0.3 8=0 10=0.75 11=0.9 12=0.2 13=2 17=0.6 18=0.4|s 3=1 4=0 5=0 6=1 12=0.35 13=2 18=0.4 19=0.5",
    "Ride Bell|cym|f 0=-10.6|s 0=7 1=2475 2=1.1 3=0.9 4=0.6 8=0 10=0.95 11=0.55 19=0.55|s 0=10 1=3630 2=2.6 3=0.95 4=0.6 8=0 10=0.3 11=0.6 19=0.8|s 3=1 4=0 5=0 6=1 12=0.45 13=2 18=0.4 19=0.45",
    "Sub Boom|kick|f 0=-7.5|s 1=45 2=1.8 4=0 7=0.1 9=0.35 10=0",
    "Kick Soft|kick|f 0=-4|s 1=50 2=0.6 3=0.75 4=0.2 6=0.18 7=0.1 8=32 9=0.025 10=0.08 12=0.012 13=2",
    "Stab Perc|perc|f 0=-7.7|s 0=1 1=520 2=0.2 4=0.2 8=0 10=0.6",
    "Noise Riser|riser|f 0=-14.3|s 3=0.6 4=0 5=0 6=1 12=1.5 14=0.55 15=1.4",
};
// Everything before the '|' sets masters by field index; everything after it gives the sends of
// each pad as pad:reverb:delay. Read by readFxLine, 1=0.3 lands in slot 0 of the Room state as
// ReverbSize, 10=0.09 in slot 9 as Compressor, and 3:0.24:0 gives pad 3 a reverb send of 0.24 and
// no delay. HouseRowsAreThePublishedRows compares the text itself, so an extra space or a trailing
// zero fails even where the numbers stay the same.
const char* const kHouseRoom =
    "1=0.3 2=0.7 3=0.5 4=1 5=2 6=0.35 7=0.5 8=0 9=1 10=0.09 11=0.7 12=0 13=0.35|0:0.04:0 1:0.18:0 2:0.2:0 3:0.24:0 4:0.2:0 5:0.16:0 6:0.06:0 7:0.16:0 8:0.06:0 9:0.16:0 10:0.1:0 11:0.16:0 12:0.16:0 13:0.12:0 14:0.16:0 15:0.08:0 16:0.06:0 17:0.06:0 18:0.18:0 19:0.18:0 20:0.18:0 21:0.18:0 22:0.3:0 23:0.24:0 24:0.18:0 25:0.18:0 26:0.1:0 27:0.12:0 28:0.04:0 29:0.04:0 30:0.18:0 31:0.2:0";
// Same syntax as the Room line, but here the delay takes part: 8=0.8 sets DelayLevel, and
// 31:0.3:0.2 sends pad 31 to the reverb at 0.3 and to the delay at 0.2. Pads 0, 28 and 29, two
// kicks and the sub boom, keep a delay send of 0.
const char* const kHouseBig =
    "1=0.7 2=2.2 3=0.55 4=1 5=3 6=0.35 7=0.5 8=0.8 9=1 10=0.15 11=0.7 12=0 13=0.5|0:0.05:0 1:0.3:0.14 2:0.34:0.14 3:0.4:0.16 4:0.34:0.14 5:0.3:0.06 6:0.08:0.06 7:0.3:0.06 8:0.08:0.06 9:0.3:0.06 10:0.16:0.08 11:0.3:0.06 12:0.3:0.06 13:0.24:0.04 14:0.3:0.06 15:0.12:0.04 16:0.08:0.06 17:0.08:0.06 18:0.3:0.14 19:0.3:0.14 20:0.3:0.14 21:0.3:0.14 22:0.5:0.16 23:0.4:0.16 24:0.3:0.14 25:0.3:0.14 26:0.16:0.08 27:0.24:0.04 28:0.05:0 29:0.05:0 30:0.3:0.14 31:0.3:0.2";

// The position is the kit index, shared with kFactoryKits, kFactoryFx and kExpectedNames, so the
// four tables must change together. Indexes 12 to 19, Latin to Synthetic, are the kits of kind 1.
const char* const kKitNames[kFactoryKitCount] = {
    "House", "Techno", "Trance", "DnB", "Jungle", "Hip-Hop", "Trap", "Synthwave", "Electro", "Breakbeat",
    "Lo-fi Chill", "Pop Rock", "Latin", "Afro", "Middle Eastern", "Indian", "Orchestral", "Foley", "Metal and Bells",
    "Synthetic", "GM Acoustic", "Jazz", "Metal"};

// The second part of a pad row must match one of these words exactly, so a misspelt category shows
// up as a count of 0 in EveryRowParsesWholeWithValuesInRange.
const std::set<std::string> kCategoryWords = {"kick", "snare", "tom",  "hat", "ohat", "cym",
                                              "ride", "perc",  "clap", "fx",  "riser"};

// A pad without a row may be a null pointer or an empty string, and both count as absent. The null
// test has to come first, since the second test reads the first character.
bool hasRow(const char* row) { return row != nullptr && row[0] != 0; }

// A value of a stepped field must be one of its steps.
bool onStep(const SoundField& field, float value) {
    // Zero steps marks a continuous field, where any value within the range will do.
    if (field.steps == 0) return true;
    // Turns the value into a count of steps above the minimum, so a legal value gives a whole
    // number from 0 to field.steps. With a range of 0 to 10 in 10 steps, 3 gives k = 3 and passes,
    // while 2.5 gives k = 2.5 and fails. The field's max must lie above its min, or the division
    // has no meaning.
    const float k = (value - field.min) * static_cast<float>(field.steps) / (field.max - field.min);
    // The tolerance is a fraction of one step, not of the field's unit. It absorbs the float
    // rounding of the scaling above while still refusing a value that sits visibly between two
    // steps.
    return std::fabs(k - std::round(k)) < 1e-4f;
}

// Uses EXPECT checks throughout, so one bad value does not hide the next and a single run lists
// every field that is out of range. The text in where names the kit and pad, because the same
// checks run for hundreds of rows.
void expectInRange(const SoundField& field, float value, const std::string& where) {
    // Checked apart from the bounds so that a NaN or an infinity is reported as such. For a
    // continuous field onStep returns true whatever the value is, so it would not notice a NaN.
    EXPECT_TRUE(std::isfinite(value)) << where;
    EXPECT_GE(value, field.min) << where << " " << field.name;
    EXPECT_LE(value, field.max) << where << " " << field.name;
    // Falling between the bounds is not enough for a stepped field such as a type selector: 1.5
    // may lie in range and still select nothing that exists.
    EXPECT_TRUE(onStep(field, value)) << where << " " << field.name << " = " << value;
}

// The pad indexes a Room or Big line lists after its '|'.
std::set<int> listedPads(const char* line) {
    // A set drops order and repeats, so the caller compares which pads are listed and not how the
    // line arranges them.
    std::set<int> pads;
    // The masters before the bar are items with numbers of their own, so the scan has to start
    // behind it or their indexes would be taken for pads.
    const char* bar = std::strchr(line, '|');
    // A line without a bar lists no pads. The empty set then differs from the pads in use of any
    // kit that has some, so the comparison in the caller reports it.
    if (bar == nullptr) return pads;
    const char* p = bar + 1;
    while (*p != 0) {
        while (*p == ' ') ++p;
        // Reached when the line ends in spaces. Without this check the terminator would be parsed
        // as one more item and add pad 0 to the set.
        if (*p == 0) break;
        char* end = nullptr;
        // strtol stops at the first character that is not part of the number. From 22:0.5:0.16 it
        // takes 22 and leaves end on the first colon.
        pads.insert(static_cast<int>(std::strtol(p, &end, 10)));
        // Goes on from where the number ended; the loop that follows skips the two sends up to the
        // next space. Each round starts on a character that is not a space, so p moves forward
        // every time and the scan comes to an end.
        p = end;
        while (*p != 0 && *p != ' ') ++p;
    }
    // For "1=0.3|0:0.04:0 1:0.18:0" the result is {0, 1}.
    return pads;
}

// Reads the raw table and builds no kit, so a failure here points at the order or the labels of
// kFactoryKits and not at the code that builds kits from it.
TEST(FactoryKitRows, NamesAndKindsAreThePublishedOnes) {
    for (int k = 0; k < kFactoryKitCount; ++k) {
        EXPECT_STREQ(kFactoryKits[k].name, kKitNames[k]);
        // The kind is tied to the index: 0 for the drum kits at 0 to 11 and 20 to 22, and 1 for
        // the kits at 12 to 19. HatsChokeTogetherAndEveryVelocitySounds picks the kits with the
        // shared hat layout by this value.
        EXPECT_EQ(kFactoryKits[k].kind, (k >= 12 && k <= 19) ? 1 : 0) << kKitNames[k];
    }
}

// Runs the row readers directly on the table text. Each reader returns how many items it had to
// skip, so 0 means that the whole row was understood; a typo that would otherwise leave a default
// in place becomes a failure.
TEST(FactoryKitRows, EveryRowParsesWholeWithValuesInRange) {
    for (int k = 0; k < kFactoryKitCount; ++k) {
        const FactoryKitRow& row = kFactoryKits[k];
        const std::string kit = row.name;
        // The array outlives the master check: the FX lines of the same kit are read against it
        // further down.
        float master[kMasterFieldCount];
        // A master line names only some of the fields, House for instance 1, 2, 10, 11 and 13.
        // Starting from the defaults gives the other fields a value before the range check below
        // reads all of them.
        std::copy(std::begin(kMasterDefaults), std::end(kMasterDefaults), master);
        // Must run before the FX lines are read, since they take the masters they do not name from
        // this array.
        EXPECT_EQ(readMasterLine(row.master, master), 0) << kit << " master line";
        for (int f = 0; f < kMasterFieldCount; ++f) expectInRange(kMasterFields[f], master[f], kit + " master");

        for (int p = 0; p < kFactoryPadRows; ++p) {
            // An absent pad has nothing to parse. Whether it ought to be absent is decided in
            // PadNamesFollowThePublishedTable.
            if (!hasRow(row.pads[p])) continue;
            const std::string where = kit + " pad " + std::to_string(p);
            // Declared inside the loop so that each row is read into a fresh pad and no value from
            // the row before can stand in for a missing one.
            Pad pad;
            std::string category;
            // The failure message carries the row text as well, because the returned count says
            // how many items were skipped but not which ones.
            EXPECT_EQ(readPadRow(row.pads[p], pad, &category), 0) << where << ": " << row.pads[p];
            // The lookup uses count and not find so that a failure prints a number; a set holds a
            // word once at most, so 1 means known and 0 unknown.
            EXPECT_EQ(kCategoryWords.count(category), 1u) << where << " category '" << category << "'";
            for (int f = 0; f < kPadFieldCount; ++f) {
                if (f == PadField::Note) continue;  // the kit builder sets it from the pad index
                expectInRange(kPadFields[f], pad.fx[f], where);
            }
            // Counts the layers that are switched on, adding 1 for each comparison that is true. A
            // row that names a pad but leaves it without a layer would still parse with nothing
            // skipped, and this count is what catches it.
            int described = 0;
            for (const Sound& layer : pad.layers) {
                // Covers every layer slot, also the ones that are off, so the values a slot holds
                // without a description have to be in range too.
                for (int f = 0; f < kSoundFieldCount; ++f) expectInRange(kSoundFields[f], layer[f], where);
                described += layer[LayerField::On] > 0.5f;
            }
            EXPECT_GT(described, 0) << where << " has no layer";
        }

        // Both FX lines set every state master within range and list only pads in use.
        const char* lines[2] = {kFactoryFx[k].room, kFactoryFx[k].big};
        // The Dry and Mix states have no line of their own in this table, so Room and Big are the
        // two to read.
        for (const char* line : lines) {
            // A new state for each line keeps the sends of the Room line from showing through in
            // the Big one.
            FxSnapshot state;
            // Masters missing from the line are taken from the second argument, which is why the
            // kit's own masters are passed and not the defaults.
            EXPECT_EQ(readFxLine(line, master, state), 0) << kit << ": " << line;
            // A state keeps masters 1 to 13 in slots 0 to 12, so slot i is checked against field i
            // + 1. Master 0 is not part of a state. Pairing slot i with field i would test
            // ReverbSize against the range of another field.
            for (int i = 0; i < 13; ++i) expectInRange(kMasterFields[i + 1], state[i], kit + " FX line");
            // Runs over all pads and not just those with rows, so the sends of the pads above them
            // are held to the range from 0 to 1 as well.
            for (int p = 0; p < kPadCount; ++p) {
                EXPECT_GE(state[FxSnapshot::reverbSend(p)], 0) << kit;
                EXPECT_LE(state[FxSnapshot::reverbSend(p)], 1) << kit;
                EXPECT_GE(state[FxSnapshot::delaySend(p)], 0) << kit;
                EXPECT_LE(state[FxSnapshot::delaySend(p)], 1) << kit;
            }
        }
    }
}

// Works on built kits, so it also tests that factoryKit puts each row on the pad of the same
// index. A row moved by one place would still parse in the test above and fail here.
TEST(FactoryKitRows, PadNamesFollowThePublishedTable) {
    for (int k = 0; k < kFactoryKitCount; ++k) {
        const Kit kit = factoryKit(k);
        for (int p = 0; p < kFactoryPadRows; ++p) {
            // An empty string marks a pad that must be absent. Gaps may come in the middle:
            // Synthetic has none at pad 12 and at pads 24 to 30, and then Noise Riser at pad 31.
            const char* expected = kExpectedNames[k][p];
            EXPECT_STREQ(kit.pads[p].name, expected) << kKitNames[k] << " pad " << p;
            // Three things have to agree for every pad: the published name, the presence of a row
            // and the built pad being in use. Comparing each with the same expected string shows
            // which of them is off.
            EXPECT_EQ(hasRow(kFactoryKits[k].pads[p]), expected[0] != 0) << kKitNames[k] << " pad " << p;
            // A pad is also in use when just a layer is on, so this finds an absent pad that was
            // left with a sounding layer although its name is empty.
            EXPECT_EQ(kit.pads[p].inUse(), expected[0] != 0) << kKitNames[k] << " pad " << p;
        }
        // The table has rows for the lower pads only; whatever lies above them must come out of
        // the builder unused.
        for (int p = kFactoryPadRows; p < kPadCount; ++p) EXPECT_FALSE(kit.pads[p].inUse()) << kKitNames[k];
    }
}

TEST(FactoryKitRows, FxLinesListThePadsInUseAndMixIsUntrimmed) {
    for (int k = 0; k < kFactoryKitCount; ++k) {
        // Collected from the rows and not from built kits, so both sides of the comparison come
        // straight from the tables.
        std::set<int> used;
        for (int p = 0; p < kFactoryPadRows; ++p)
            if (hasRow(kFactoryKits[k].pads[p])) used.insert(p);
        // The sets have to be equal, which works in both directions. A pad missing from the line
        // would fall silent in the reverb and delay, since the reader gives unlisted pads no
        // sends, and a pad listed without a row would carry sends for nothing.
        EXPECT_EQ(listedPads(kFactoryFx[k].room), used) << kKitNames[k] << " Room line";
        EXPECT_EQ(listedPads(kFactoryFx[k].big), used) << kKitNames[k] << " Big line";
        // Index 2 is Mix, the state whose loudness the others are matched to, so its own trim has
        // to be exactly 0.
        EXPECT_EQ(kFactoryFx[k].trims[2], 0) << kKitNames[k];
        // A trim matches one state's loudness to Mix: Dry lacks the compressor's and the glue's
        // make-up gain, which together reach about 7 dB at the kits' settings.
        for (float trim : kFactoryFx[k].trims) {
            // The limit of 8 leaves a little room above the 7 dB named above. A trim beyond it
            // points to a wrong entry and not to a real difference in loudness between two states.
            EXPECT_GE(trim, -8) << kKitNames[k];
            EXPECT_LE(trim, 8) << kKitNames[k];
        }
    }
}

// Drum kits keep the shared layout: the hats choke one another, and every velocity plays
// something on every pad.
TEST(FactoryKitRows, HatsChokeTogetherAndEveryVelocitySounds) {
    // The choke check concerns the drum kits only, while the velocity check below runs for every
    // kit.
    for (int k = 0; k < kFactoryKitCount; ++k) {
        const Kit kit = factoryKit(k);
        if (kit.kind == 0) {
            // Pads 6, 8 and 10 hold the closed, pedal and open hat in the drum kits, with the
            // pedal hat named Foot Hat in Jazz. House puts all three into group 1 with the item
            // 18=1 in their rows.
            const float group = kit.pads[6].fx[PadField::Choke];
            // Needed besides the two comparisons, which would also hold if all three pads had 0
            // here.
            EXPECT_GT(group, 0) << kKitNames[k];
            EXPECT_EQ(kit.pads[8].fx[PadField::Choke], group) << kKitNames[k];
            EXPECT_EQ(kit.pads[10].fx[PadField::Choke], group) << kKitNames[k];
        }
        for (int p = 0; p < kPadCount; ++p) {
            if (!kit.pads[p].inUse()) continue;
            // Samples twenty velocities from 0.05 to 1. Velocity 0 is left out.
            for (int step = 1; step <= 20; ++step) {
                // Computed afresh from the step number. Adding 0.05 again and again would let the
                // rounding error grow towards the top end.
                const float v = 0.05f * static_cast<float>(step);
                // One matching layer is enough, so layers may overlap or split the velocity range
                // between them, as long as no sampled velocity falls into a gap. The margin of
                // 0.0001 at both ends keeps a split from failing by rounding: at a border of 0.6,
                // the product 0.05f * 12 may differ from the stored limit in its last digit.
                bool sounds = false;
                for (const Sound& layer : kit.pads[p].layers)
                    sounds |= layer[LayerField::On] > 0.5f && v >= layer[LayerField::VelLow] - 0.0001f &&
                              v <= layer[LayerField::VelHigh] + 0.0001f;
                EXPECT_TRUE(sounds) << kKitNames[k] << " pad " << p << " at velocity " << v;
            }
        }
    }
}

// The House kit is the reference kit; its rows stand exactly as published.
TEST(FactoryKitRows, HouseRowsAreThePublishedRows) {
    // Index 0 is House in each table, and that is what ties this row to the House lines of
    // kFactoryFx below.
    const FactoryKitRow& house = kFactoryKits[0];
    // Compares text and not parsed values, so reordering the items fails as well, even though the
    // kit would sound the same.
    EXPECT_STREQ(house.master, "1=0.4 2=1.2 10=0.15 11=0.7 13=0.35");
    for (int p = 0; p < kFactoryPadRows; ++p) EXPECT_STREQ(house.pads[p], kHouseRows[p]) << "pad " << p;
    EXPECT_STREQ(kFactoryFx[0].room, kHouseRoom);
    EXPECT_STREQ(kFactoryFx[0].big, kHouseBig);
    // In state order: Dry, Room, Mix, Big.
    const float trims[] = {2.42f, 0.19f, 0, 0.23f};
    // Exact equality is meant here: the table has to hold the very float that each of these
    // literals gives.
    for (int s = 0; s < kFxStateCount; ++s) EXPECT_EQ(kFactoryFx[0].trims[s], trims[s]);
}

}  // namespace
}  // namespace qv
