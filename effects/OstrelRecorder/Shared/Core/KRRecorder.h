/* KRRecorder: the recorder engine's C interface.
 *
 * One engine records a fixed set of tracks taken from one multichannel input stream into take
 * folders (one folder per take: 24-bit WAV or AIFF track files, peak files, a `.take.json`
 * sidecar). The host creates it, sets the take-finished callback, configures it, sets its seven
 * parameters and polls its status; the audio thread pushes every input block; the engine's own
 * writer thread does everything else.
 *
 * Threads:
 *  - KRRecorderPush is the audio thread's only call. It never allocates, locks, logs or blocks.
 *  - Every other KRRecorder* function is for the host's main thread (one at a time).
 *  - The caller stops pushing before Configure, Stop and Destroy (Configure reallocates the rings).
 *  - The parameter and preset tables and KRRecoverTake are free functions for any thread.
 *
 * Texts are NUL-terminated UTF-8. Sample rates are in Hz, times in seconds, levels linear
 * unless named in dB.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parameters and factory presets ------------------------------------------------------- */

/* One row of the parameter table. */
typedef struct KRParamInfo {
    uint32_t id;                  /* parameter index and address, 0...6 */
    const char* key;              /* stable identifier, used by stored settings */
    const char* name;             /* display name */
    float minValue;
    float maxValue;
    float defaultValue;           /* the value of a new engine */
    int32_t kind;                 /* 0 level in dB, 1 time in s, 2 on/off, 3 choice */
    int32_t valueCount;           /* number of value strings: 0 or 2 */
    const char* valueStrings[2];  /* names of the choices 0 and 1; null when valueCount is 0 */
} KRParamInfo;

enum {
    KRParamThreshold = 0, /* dB, -80...0: block peak that starts a take */
    KRParamSilence = 1,   /* s, 0.5...30: how long a take runs on after its last loud block */
    KRParamPreroll = 2,   /* s, 0...10: audio from before the trigger that opens a take */
    KRParamMinTake = 3,   /* s, 0...30: shortest start-to-last-loud span that keeps a take */
    KRParamArmed = 4,     /* 0/1: at 0.5 or more the threshold starts takes */
    KRParamFormat = 5,    /* 0 WAV, 1 AIFF (rounded) */
    KRParamTrigger = 6,   /* 0 one group of all tracks, 1 one group per track (rounded) */
    KRParamCount = 7
};

/* The row for index 0...6; null for any other index. Static data: never free it. */
const KRParamInfo* KRParamInfoAt(uint32_t index);

/* 6. */
int32_t KRFactoryPresetCount(void);

/* The preset's name; "" (never null) for an index above 5. */
const char* KRFactoryPresetName(uint32_t index);

/* Field 0 threshold (dB), 1 stop after silence (s), 2 pre-roll (s), 3 minimum take (s);
 * a quiet NaN for an index above 5 or a field above 3. A preset sets parameters 0...3 only. */
float KRFactoryPresetValue(uint32_t index, uint32_t field);

/* ---- Records ------------------------------------------------------------------------------ */

/* One configured track. */
typedef struct KRTrackSpec {
    int32_t firstChannel; /* first input channel, from 0 */
    int32_t channelCount; /* 1 mono, 2 stereo (firstChannel and the next); below 2 is 1, above is 2 */
    char label[48];       /* NUL-terminated UTF-8; the engine forces the last byte to NUL and
                             replaces bytes that are not UTF-8 by U+FFFD */
} KRTrackSpec;

/* The status snapshot (KRRecorderReadStatus). */
typedef struct KRStatus {
    int32_t state;             /* 2 while any take records, else 1 while armed, else 0 */
    double takeSeconds;        /* length so far of the longest running take (pre-roll included) */
    int32_t takeNumber;        /* that take's number (the later group's on a tie); 0 when none */
    int32_t recordingCount;    /* trigger groups recording */
    int64_t overruns;          /* input blocks dropped since the last Configure */
    int64_t takesFinished;     /* takes kept since the engine was created */
    int32_t trackCount;        /* configured tracks */
    float peak[32];            /* per track, largest absolute sample since the previous read */
    float rms[32];             /* per track, RMS since the previous read; 0 without frames */
    int32_t trackRecording[32]; /* 1 while the track's group records */
    double sampleRate;         /* the configured rate */
    char lastTake[128];        /* name of the last kept take; "" until one */
    char error[200];           /* the latest error text; "" when none */
    int64_t waveColumnsWritten; /* wave columns produced since the last Configure */
} KRStatus;

/* Called on the writer thread (or on the thread calling Stop, Configure or Destroy while a take
 * runs) once per kept take, after its peak files and sidecar are on disk. `folder` is valid only
 * during the call. A host that updates a user interface hops to its main thread. */
typedef void (*KRTakeFinishedFn)(void* context, const char* folder);

/* ---- The engine --------------------------------------------------------------------------- */

typedef struct KRRecorder KRRecorder;

/* A new engine: parameters at the table defaults ("armed" is 1), 48000 Hz, no tracks, stopped.
 * Null when memory is short. Pair with KRRecorderDestroy. */
KRRecorder* KRRecorderCreate(void);

/* Stores the take-finished callback (null for none). Set it before Configure. */
void KRRecorderSetTakeFinished(KRRecorder* engine, KRTakeFinishedFn callback, void* context);

/* Stops the engine (running takes are finished and kept), then sets it up:
 * sample rate (48000 unless above 1000), channels (clamped to 1...64), at most 32 tracks (those
 * outside the channels are dropped), the recordings directory (created level by level) and the
 * source text written to the sidecars (bytes that are not UTF-8 become U+FFFD). Resets overruns
 * and the wave read-out.
 * Returns 0 when the writer thread runs and pushes are accepted;
 *         1 when there is no usable track or the directory is empty (stopped; pushes ignored);
 *         2 when the rings could not be allocated or the writer thread could not be started
 *           (stopped; pushes ignored; the status error says which). */
int32_t KRRecorderConfigure(KRRecorder* engine, double sampleRate, int32_t channels,
                            const KRTrackSpec* tracks, int32_t trackCount, const char* directory,
                            const char* source);

/* Audio thread. Stores one block of `frames` non-interleaved float frames: channel i comes from
 * channels[i] for i < count, silence for configured channels beyond `count`. A block that does
 * not fit in the rings is dropped whole and counted as an overrun. Nothing happens for
 * frames <= 0 or while the engine is not configured. Never allocates, locks, logs or blocks,
 * except while an offline wait is set (below). */
void KRRecorderPush(KRRecorder* engine, const float* const* channels, int32_t count, int32_t frames);

/* Audio thread, like Push (the same thread, between pushes): the frames pushed next do not follow
 * on from those before, because the audio server skipped or delayed cycles (an xrun). Every take
 * that records across the mark counts a gap: its sidecar says so in a `note`, and
 * KRRecorderTakeGaps counts it while it runs. Never allocates, locks, logs or blocks. */
void KRRecorderMarkGap(KRRecorder* engine);

/* Gaps marked in the running takes (the most of any trigger group); 0 while none records. */
int32_t KRRecorderTakeGaps(KRRecorder* engine);

/* For a host that renders offline, faster than real time on a thread that may wait: while
 * `seconds` is above 0, a push that finds the rings full waits, asleep on a condition variable
 * that the writer thread signals after each block it takes, until the block fits or `seconds`
 * have passed; a block that still does not fit then (or never can: larger than the rings) is
 * dropped and counted as above. 0, the default, is for live use: a full ring drops at once.
 * Any thread; kept across Configure. */
void KRRecorderSetOfflineWait(KRRecorder* engine, double seconds);

/* Sets parameter `index` (0...6) clamped to its range; a NaN value and other indices are
 * ignored. The writer thread sees it at its next block ("trigger" only at the next Configure). */
void KRRecorderSetParam(KRRecorder* engine, uint32_t index, float value);

/* The stored value; 0 for an index above 6. */
float KRRecorderGetParam(KRRecorder* engine, uint32_t index);

/* Posts a manual command: `on` non-zero starts a take in every idle group now (with pre-roll)
 * and makes every running take manual (it no longer stops on silence); zero ends and keeps every
 * running take. A command not yet taken by the writer thread is replaced. */
void KRRecorderManual(KRRecorder* engine, int32_t on);

/* Fills `status` and starts new peak and RMS measurements (one reader expected). */
void KRRecorderReadStatus(KRRecorder* engine, KRStatus* status);

/* The `state` of KRStatus, without touching the measurements. */
int32_t KRRecorderState(KRRecorder* engine);

/* Input blocks dropped since the last Configure. */
int64_t KRRecorderOverruns(KRRecorder* engine);

/* Copies the latest error text into `buffer`, cut to size - 1 bytes; nothing for size <= 0. */
void KRRecorderLastError(KRRecorder* engine, char* buffer, int32_t size);

/* Copies the newest wave columns (50 per second; per column the track's minimum, never above 0,
 * and maximum, never below 0) of `track` right-aligned into mins[0...count-1] and
 * maxs[0...count-1], zeros before them. Returns the columns copied (at most 1024); 0 for an
 * invalid track. `count` must not be negative. */
int32_t KRRecorderReadWave(KRRecorder* engine, int32_t track, float* mins, float* maxs, int32_t count);

/* Stops accepting pushes, writes out every frame already pushed, ends the writer thread, then
 * finishes every running take as kept. The engine can be configured again afterwards. */
void KRRecorderStop(KRRecorder* engine);

/* Stops the engine and frees it. A null engine is ignored. */
void KRRecorderDestroy(KRRecorder* engine);

/* ---- Recovery ----------------------------------------------------------------------------- */

/* Repairs a take folder left without a sidecar by a crash: patches the track file headers,
 * rebuilds peak files and loudness from the audio and writes a sidecar marked "recovered" with
 * `source` (null counts as ""). Blocks while it reads the audio; any thread; no engine state.
 * Never reads or writes through a link inside the folder, nor opens a FIFO or device there.
 * A track counts when at least half a second of it, by its own sample rate, could be read; a
 * header stating a rate below 1 kHz, or none, is not read.
 * Returns  1 the sidecar was written: the folder is a finished take;
 *          0 the folder was deleted: every entry was a track file read to its end and too short
 *            (or empty), or a file recovery rebuilds (peak files, the temporary sidecar); or
 *            the sidecar could not be written (the folder stays, headers patched);
 *         -1 nothing done: null folder, not a folder (missing, or a link), it already has a
 *            `.take.json`, or its name lacks " Take ";
 *         -2 nothing deleted: the folder holds entries recovery could not read to their end
 *            (other files, links, unreadable audio) and no track to make a take of; logged, and
 *            left for a person to look at. */
int32_t KRRecoverTake(const char* folder, const char* source);

#ifdef __cplusplus
}
#endif
