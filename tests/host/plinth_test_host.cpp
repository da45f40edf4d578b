// The recording host, the module loader, plugin instances and a memory stream for the host module tests.
#include "plinth_test_host.h"
#include "tests/engine/drums_probe.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::hosttest {

// Takes lock_ itself, and std::mutex is not recursive, so a caller must not hold the lock when it
// calls this.
void RecordingHost::record(HostCall call) {
    std::lock_guard<std::mutex> guard(lock_);
    // LockMix and UnlockMix record themselves before they change the depth, so an UnlockMix still
    // sees a depth of 1. Leaving both kinds out keeps the lock calls from being counted as work
    // done under the lock.
    if (mixDepth_ > 0 && call.kind != HostCall::OutputBuffer && call.kind != HostCall::UnlockMix &&
        call.kind != HostCall::LockMix)
        ++callsInsideMix_;
    calls_.push_back(std::move(call));
}

// Records the call first and only then takes the lock again to answer, because record() locks too.
// Messages without an answer here return 0.
intptr_t RecordingHost::Dispatcher(intptr_t tag, intptr_t message, intptr_t index, intptr_t value) {
    record({HostCall::Dispatch, tag, message, index, value, {}});
    std::lock_guard<std::mutex> guard(lock_);
    // Copies the list during the call, so tests do not depend on the plugin keeping its memory
    // afterwards. The size comes from the count at offset 16: three notes make 20 + 96 = 116
    // bytes. A negative count keeps just the header.
    if (message == plinth::kPianoRollNotes && value != 0) {
        const auto* list = reinterpret_cast<const unsigned char*>(value);
        int32_t count = 0;
        std::memcpy(&count, list + 16, sizeof count);
        pianoRolls_.emplace_back(list, list + 20 + 32 * static_cast<size_t>(std::max(count, 0)));
    }
    if (message == plinth::kSongPosition && value != 0)
        std::memcpy(reinterpret_cast<void*>(value), &songPosition_, sizeof songPosition_);
    // Here value is an index into the menu, and an index past its end falls through to 0, which
    // ends the list. The returned pointer refers to menu_ itself and is valid only until setMenu
    // replaces the entries.
    if (message == plinth::kParamMenuEntry && value >= 0 && static_cast<size_t>(value) < menu_.size())
        return reinterpret_cast<intptr_t>(&menu_[static_cast<size_t>(value)]);
    return 0;
}

void RecordingHost::OnParamChanged(intptr_t tag, int index, int value) { record({HostCall::ParamChanged, tag, index, value, 0, {}}); }

void RecordingHost::OnHint(intptr_t tag, char* text) {
    record({HostCall::Hint, tag, 0, 0, 0, text != nullptr ? std::string(text) : std::string("(null)")});
}

void RecordingHost::OnVoiceFinished(intptr_t voiceTag, intptr_t kind) { record({HostCall::VoiceFinished, voiceTag, kind, 0, 0, {}}); }

float* RecordingHost::OutputBuffer(intptr_t tag, int output) {
    record({HostCall::OutputBuffer, tag, output, 0, 0, {}});
    std::lock_guard<std::mutex> guard(lock_);
    // Extra outputs are numbered from 1, so 0 gets null like a number past the end. The request is
    // recorded either way.
    return output >= 1 && output < kMaxPairs ? outputs_[output] : nullptr;
}

void RecordingHost::LockMix(intptr_t tag) {
    record({HostCall::LockMix, tag, 0, 0, 0, {}});
    std::lock_guard<std::mutex> guard(lock_);
    // A second lock before an unlock counts as misuse, and the flag stays set even if the depth
    // later returns to 0.
    if (++mixDepth_ > 1) mixUnbalanced_ = true;
}

void RecordingHost::UnlockMix(intptr_t tag) {
    record({HostCall::UnlockMix, tag, 0, 0, 0, {}});
    std::lock_guard<std::mutex> guard(lock_);
    // An unlock without a lock takes the depth to -1. The flag is needed because a later lock
    // would bring the depth back to 0 and hide the mistake.
    if (--mixDepth_ < 0) mixUnbalanced_ = true;
}

std::vector<HostCall> RecordingHost::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

// Forgets what was recorded but keeps the lock depth, the unbalanced flag and the answers set for
// the plugin. Clearing while the mix is locked therefore does not upset the balance.
void RecordingHost::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
    pianoRolls_.clear();
    callsInsideMix_ = 0;
}

std::vector<HostCall> RecordingHost::dispatches(intptr_t message) const {
    std::vector<HostCall> found;
    // Filters a copy made by calls(), which takes the lock itself, so this method must not hold
    // lock_.
    for (const HostCall& call : calls())
        if (call.kind == HostCall::Dispatch && call.a == message) found.push_back(call);
    return found;
}

std::vector<int> RecordingHost::outputsAskedFor() const {
    std::vector<int> outputs;
    for (const HostCall& call : calls())
        if (call.kind == HostCall::OutputBuffer) outputs.push_back(static_cast<int>(call.a));
    return outputs;
}

int RecordingHost::callsInsideMix() const {
    std::lock_guard<std::mutex> guard(lock_);
    return callsInsideMix_;
}

bool RecordingHost::mixBalanced() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !mixUnbalanced_ && mixDepth_ == 0;
}

std::vector<std::vector<unsigned char>> RecordingHost::pianoRolls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pianoRolls_;
}

void RecordingHost::setOutputBuffer(int output, float* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    // Stores only the pointer. The caller owns the buffer and must keep it alive while the plugin
    // may still ask for it.
    if (output >= 1 && output < kMaxPairs) outputs_[output] = buffer;
}

void RecordingHost::setSongPosition(double quarters) {
    std::lock_guard<std::mutex> guard(lock_);
    songPosition_ = quarters;
}

void RecordingHost::setMenu(std::vector<TPlinthMenuEntry> entries) {
    std::lock_guard<std::mutex> guard(lock_);
    menu_ = std::move(entries);
}

// The static is initialised once, even with several threads. Failure aborts the process, since no
// test could go on without the module. RTLD_NOW resolves the module's functions at load time, so a
// missing one is reported here and not in the middle of a test.
void* moduleHandle() {
    static void* const handle = [] {
        void* loaded = dlopen(QV_HX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", QV_HX_MODULE_PATH, dlerror());
            std::abort();
        }
        return loaded;
    }();
    return handle;
}

CreatePlugInstanceFunction moduleEntry() {
    static const auto entry = reinterpret_cast<CreatePlugInstanceFunction>(dlsym(moduleHandle(), "CreatePlugInstance"));
    if (entry == nullptr) {
        std::fprintf(stderr, "the module exports no CreatePlugInstance\n");
        std::abort();
    }
    return entry;
}

// host_ is declared before plug_ and so is constructed first. That order has to stay, because the
// module receives the host's address and may call it while the plugin is being created.
Instance::Instance(intptr_t tag) : tag_(tag), plug_(moduleEntry()(&host_, tag)) {
    if (plug_ == nullptr) {
        std::fprintf(stderr, "CreatePlugInstance returned null\n");
        std::abort();
    }
}

Instance::~Instance() { destroy(); }

// Setting the pointer to null makes a second call harmless, so a test may destroy the plugin
// early. The other members that use plug_ must not be called after that.
void Instance::destroy() {
    if (plug_ != nullptr) plug_->DestroyObject();
    plug_ = nullptr;
}

// The cast is unchecked and relies on CreatePlugInstance having made an HXDrums.
DrumHost& Instance::services() { return *static_cast<HXDrums*>(plug_); }

Drums& Instance::engine() { return services().drums(); }

std::vector<float> Instance::render(int frames, float fill) {
    // Two interleaved channels: 256 frames need 512 floats. A fill other than zero shows whether
    // the plugin adds to the buffer or overwrites it.
    std::vector<float> buffer(2 * static_cast<size_t>(frames), fill);
    int length = frames;
    plug_->Gen_Render(buffer.data(), length);
    return buffer;
}

std::string Instance::name(int kind, int index, int value) {
    char text[256];
    // Filling with 'x' keeps an untouched buffer from passing for an empty name: it comes back as
    // 256 letters. strnlen stops at the end of the buffer if no terminator was written.
    std::memset(text, 'x', sizeof text);
    plug_->GetName(kind, index, value, text);
    return std::string(text, strnlen(text, sizeof text));
}

std::vector<int32_t> postedEvents(Drums& engine, uint32_t since) {
    return DrumsProbe::postedEvents(engine, since);
}

TPlinthVoiceParams voiceParams(float volume, float cents) {
    TPlinthVoiceParams params{};
    params.volume = volume;
    params.pitch = cents;
    return params;
}

float peakOf(const float* samples, size_t count) {
    float peak = 0;
    // A NaN never wins here, because std::max keeps its first argument when the comparison is
    // false. Use allFinite to find NaNs. No samples give 0.
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

float peakOf(const std::vector<float>& samples) { return peakOf(samples.data(), samples.size()); }

// Returns a frame, not a sample index: if sample 5 is the first above the threshold, the result is
// 2. A sample equal to the threshold does not count.
int onsetFrame(const float* interleaved, int frames, float threshold) {
    for (int i = 0; i < frames; ++i)
        if (std::fabs(interleaved[2 * i]) > threshold || std::fabs(interleaved[2 * i + 1]) > threshold) return i;
    return -1;
}

bool allFinite(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return false;
    return true;
}

int32_t MemoryStream::QueryInterface(const void* interfaceId, void** object) {
    (void)interfaceId;
    if (object != nullptr) *object = nullptr;
    return -1;
}

int MemoryStream::Read(void* buffer, uint32_t size, uint32_t* done) {
    // Failed reads are counted too.
    ++reads;
    if (failReads) {
        if (done != nullptr) *done = 0;
        return -1;
    }
    // readPosition must not pass the end of bytes, or this unsigned subtraction wraps.
    const size_t left = bytes.size() - readPosition;
    // With 10 bytes left, a request for 8 and a chunk of 3, three bytes are delivered, so the
    // reader has to loop. At the end of the data the call still returns 0 and reports 0 bytes.
    const size_t count = std::min<size_t>({left, size, chunk});
    if (count > 0) std::memcpy(buffer, bytes.data() + readPosition, count);
    readPosition += count;
    if (done != nullptr) *done = static_cast<uint32_t>(count);
    return 0;
}

int MemoryStream::Write(const void* buffer, uint32_t size, uint32_t* done) {
    const auto* data = static_cast<const unsigned char*>(buffer);
    // Writes go to the end, wherever readPosition stands, and are not limited by chunk or
    // failReads.
    bytes.insert(bytes.end(), data, data + size);
    if (done != nullptr) *done = size;
    return 0;
}

// The length is written as given and not taken from the body, so a test can build a record whose
// length disagrees with its content. 0x1234 becomes the bytes 34 12 00 00.
std::vector<unsigned char> lengthPrefixed(uint32_t length, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> record(4 + body.size());
    for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = static_cast<unsigned char>(length >> (8 * i));
    std::copy(body.begin(), body.end(), record.begin() + 4);
    return record;
}

}  // namespace qv::hosttest
