#ifndef KR_MAC_INPUT_H
#define KR_MAC_INPUT_H
/* The recorder application's audio input: lists the input devices, names their channels, opens one
 * device or several at once and pushes every block of the input into a recorder engine.
 *
 * On this system a device is a JACK client that owns audio output ports (the system capture ports
 * or any other source); its channels are those ports and its identifier (UID) is its client name.
 * Opening several devices makes one private client of ours whose inputs connect to the ports of
 * each, first device first; the server keeps them on one clock, so no drift correction is needed.
 *
 * Threads: every function runs on the caller's (main) thread. The input's process callback runs on
 * JACK's real-time thread; it only pushes into the engine and never allocates, locks, logs or
 * does I/O.
 *
 * Calling order: Create once; then any number of Open -> Start -> (Stop) -> Close cycles; Destroy
 * at the end. Open closes whatever was open. After a failed Open, call Close. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KRRecorder KRRecorder;

/* The most channels an input delivers; the ports of a device beyond it are left out. */
#define KR_MAC_INPUT_MAX_CHANNELS 64

/* Names of the recorder application's own JACK clients (its inputs, its take player) begin with
 * this; none of them is ever listed as a device. */
#define KR_OWN_CLIENT_PREFIX "org.ostrel.recorder."

/* One input device. */
typedef struct KRMacDevice {
    char uid[256];      /* the JACK client name, NUL-terminated UTF-8 */
    char name[128];     /* the client's pretty name, else its client name (cut to 127 bytes) */
    int32_t channels;   /* its audio output ports */
    double sampleRate;  /* the server's rate in Hz */
    int32_t isDefault;  /* 1 for the system input (the first client with physical capture ports) */
} KRMacDevice;

/* The input handle. */
typedef struct MacInput MacInput;

/* Lists the devices into out (may be null) while fewer than max are filled; returns how many
 * there are (may exceed max; 0 when no server answers). Our own clients are never listed. */
int KRMacInputDevices(KRMacDevice* out, int max);

/* The channel's own name (the port's pretty name) into out, cut to size - 1 bytes; empty when the
 * channel has none, or there is no such device or channel. Nothing happens when size <= 0. */
void KRMacInputChannelName(const char* uid, int channel, char* out, int size);

/* A closed handle that will push into engine (not owned). */
MacInput* KRMacInputCreate(KRRecorder* engine);

/* Closes and frees the handle; null is ignored. */
void KRMacInputDestroy(MacInput* input);

/* Opens the input over the devices named by uids (null entries are skipped): none = the system
 * input, one = that device, several = all of them side by side (a UID not found adds no channel).
 * Returns the channel count (1..64) and stores the rate in *sampleRate (when not null); returns 0 on
 * failure. error (when not null and size > 0) receives the error text, empty on success:
 * "Cannot combine the devices (error N)", "The input device is not connected", "No input unit",
 * "Cannot open the input device (error N)", "The input device has no input channels",
 * "The input does not start (error N)". */
int KRMacInputOpen(MacInput* input, const char** uids, int count, double* sampleRate, char* error,
                   int errorSize);

/* Starts delivering: activates the client and connects the device ports. Returns 0 when started,
 * -1 when not open, else the server's status (nothing runs then). The first block is pushed in
 * the first cycle that has every connection in place, so all devices start on the same frame.
 * When a device port goes away later (its client stopped, or it was disconnected), nothing more
 * is pushed: a running take ends with what the devices played. The device watcher
 * (platform/audio/DeviceWatcher.h) tells the application, which then closes and reopens. */
int KRMacInputStart(MacInput* input);

/* 1 while the input runs with every device port it reads from in place; 0 when it is not
 * running, its server went away or a device port went (it pushes nothing then and wants to be
 * opened again). */
int KRMacInputIntact(MacInput* input);

/* Xruns the server has reported to the input since the handle was created (cycles it skipped or
 * ran late: the audio may have gaps). Each one while running is also marked in the engine's
 * stream (KRRecorderMarkGap), so the takes across it note it. */
int64_t KRMacInputXruns(MacInput* input);

/* Stops delivering (no effect unless running); the input stays open. */
void KRMacInputStop(MacInput* input);

/* Stops and releases everything Open made. */
void KRMacInputClose(MacInput* input);

#ifdef __cplusplus
}
#endif

#endif
