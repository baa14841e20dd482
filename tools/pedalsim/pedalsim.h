#pragma once

/* Control and inspection of the simulated pedal.
 *
 * libpedalsim.so defines every function of hidapi's C API and answers as the pedal does. A
 * test that links it instead of the real hidapi drives it through this header: it resets the
 * pedal with a configuration, plugs and unplugs it, and looks at what the pedal received. The
 * unchanged updater, started with LD_PRELOAD=libpedalsim.so, configures it through the PEDALSIM_*
 * environment variables instead (README.md); the first hidapi call then reads them.
 *
 * Every function here is safe to call from any thread, also while another thread is blocked in
 * hid_read_timeout. */

#include <stddef.h>

/* C linkage, also when included from C++. */
#ifdef __cplusplus
#define PEDALSIM_API extern "C"
#else
#define PEDALSIM_API
#endif

/* The product ID the updater searches for; the vendor ID is the pedal's own (config). */
#define PEDALSIM_PRODUCT_ID 0x1234
/* Bytes of one input report from the pedal; hid_read returns at most this many. */
#define PEDALSIM_INPUT_REPORT_SIZE 64
/* Bytes of one output report as handed to hid_write: report number, then 64 data bytes. */
#define PEDALSIM_OUTPUT_REPORT_SIZE 65
/* Room for a text field of the device-information reply: 7 bytes and a terminating zero. */
#define PEDALSIM_TEXT_FIELD 8
#define PEDALSIM_PATH_MAX 512
/* The most pedals the bus lists; also the pedal count that denies every one the opening. */
#define PEDALSIM_MAX_PEDALS 16
/* The most answer times a delay pattern cycles through. */
#define PEDALSIM_MAX_DELAY_PATTERN 32

/* What the pedal does after it has acknowledged the frame restart_at names. */
enum pedalsim_restart
{
    PEDALSIM_RESTART_NONE = 0,  /* keeps answering as before */
    PEDALSIM_RESTART_STOP = 1,  /* writes still succeed, nothing is answered any more */
    PEDALSIM_RESTART_VANISH = 2 /* gone from the bus for vanish_ms, then back as a fresh pedal */
};

/* The frame whose acknowledgement starts the restart. */
enum pedalsim_restart_at
{
    PEDALSIM_RESTART_AT_POST = 0, /* the post-transfer message */
    PEDALSIM_RESTART_AT_END = 1   /* the end-of-transfer message, as a real pedal does */
};

/* Transfer frames are numbered from the start-transfer message (0): the total length is 1, the
 * chunks 2 and on, then the end-of-transfer and the post-transfer message. A frame number of -1
 * switches a fault off. Each fault fires once after a reset. */
typedef struct pedalsim_config
{
    /* The device-information reply: text fields of up to 7 bytes. */
    char model[PEDALSIM_TEXT_FIELD];
    char boot_version[PEDALSIM_TEXT_FIELD];
    char board_version[PEDALSIM_TEXT_FIELD];
    char app_version[PEDALSIM_TEXT_FIELD];
    /* The application version reported once the pedal has restarted (come back on the bus)
     * after a complete transfer; empty: app_version stays. */
    char app_version_after[PEDALSIM_TEXT_FIELD];

    unsigned short vendor_id;
    int pedal_count;      /* matching pedals on the bus, 0 for none */
    int first_unopenable; /* non-zero: hid_open_path fails for the first one listed */
    int plug_after_ms;    /* -1: plugged in from the reset on; else plugged in this long after it */

    /* Pedal i is the i-th listed (path pedalsim:<i>). Several pedals are paths to one pedal,
     * but each may name its own model (empty: model) and may be silent: it opens and takes
     * frames but never answers. silent makes every pedal silent. */
    char pedal_model[PEDALSIM_MAX_PEDALS][PEDALSIM_TEXT_FIELD];
    unsigned char pedal_silent[PEDALSIM_MAX_PEDALS];
    int silent;

    /* The first deny_open_pedals listed pedals (PEDALSIM_MAX_PEDALS: all) refuse hid_open_path
     * with EACCES, as hidraw does without a udev rule, until deny_open_ms after the reset
     * (-1: for ever). */
    int deny_open_pedals;
    int deny_open_ms;

    long lose_ack_frame;   /* this transfer frame is taken, but its acknowledgement never comes */
    long drop_frame;       /* this transfer frame never reaches the pedal: not taken, no answer */
    long unplug_at_frame;  /* the write carrying this transfer frame fails: the pedal is unplugged */
    int replug_after_ms;   /* after unplug_at_frame: plugged in again this long after; -1 never */
    long stray_sync_frame; /* the acknowledgement of this transfer frame comes right behind a
                              stray 0x5A, which makes the updater's unpacker skip it */
    long extra_ack_frame;  /* right behind the acknowledgement of this transfer frame comes a
                              second, unsolicited one in an input report of its own */
    long lone_ack_frame;   /* one unsolicited acknowledgement, alone in an input report, becomes
                              readable lone_ack_delay_ms after this transfer frame was written
                              (ahead of the frame's own answer when that comes later) */
    int lone_ack_delay_ms;
    int long_frame_length;   /* non-zero: right before its first device-information reply the pedal
                                sends one export-data frame (group 5, command 2) of this length L
                                (3 to 1018), starting 8 bytes into an input report and spread over
                                as many as it takes */
    int input_report_number; /* -1: input reports are 64 data bytes; 0 to 255: each read returns
                                this report number first, then the 64 data bytes (65 bytes) */
    long block_write_frame;  /* the write carrying this transfer frame blocks, as a write to a
                                stalled device does, until the pedal is pulled out, the handle
                                closed or the bus reset; it then fails */

    int noise_bytes;        /* noise bytes after every answer, never 0xAA or 0x5A, 0 for none */
    int answer_delay_ms;    /* answers become readable this long after the frame was written */
    int info_ack_delay_ms;  /* the same for the acknowledgement of a device-information request
                               and its reply, -1: as answer_delay_ms. Answers to later frames
                               queue behind them, as a pedal answers in order. */
    int restart;            /* enum pedalsim_restart */
    int vanish_ms;          /* how long PEDALSIM_RESTART_VANISH keeps the pedal off the bus */
    int restart_at;         /* enum pedalsim_restart_at */
    int restart_after_ms;   /* -1: the restart comes once the updater has read the pedal's last
                               answer; else this long after the acknowledgement became readable
                               (0: at that moment, so it is never read) */
    unsigned char ack_code; /* second byte of the acknowledgement: 0xA1, 0xA2 or 0xA3 */
    /* What survives a restart, and what it changes, as a real bus shows it. */
    int restart_new_path; /* non-zero: every plug-in after an unplug lists the pedals at new paths
                             (pedalsim:<n> counts on), as a re-enumerated hidraw node does */
    int no_serial;        /* non-zero: the pedals have no serial number (an empty one) */
    /* Non-empty: another pedal, separate from this one (path pedalsim:other, serial SIM-OTHER,
     * USB port 1-9), is plugged in when this one first leaves the bus and stays; it answers
     * device-information requests with this application version. */
    char other_pedal_version[PEDALSIM_TEXT_FIELD];
    /* Non-empty: a made-up sysfs tree under this folder names each listed pedal's USB port
     * (pedal i on port 1-<i+1>): class/hidraw/<path>/device leads into devices/usb1/<port>/,
     * which holds busnum and devpath. */
    char sysfs_root[PEDALSIM_PATH_MAX];

    /* How long the answers to transfer frames take, in this order of precedence: from transfer
     * frame slow_from_frame on (-1: never) each takes slow_ms, a lasting slow-down; frames
     * erase_every, 2 x erase_every, ... (0: none) take erase_ms, a pedal erasing a flash sector
     * before it stores the chunk; any other frame k takes delay_pattern_ms[k modulo
     * delay_pattern_length] when a pattern is set (length 0: none), else answer_delay_ms.
     * Answers still come in order: one queued behind a slower one waits for it. */
    long slow_from_frame;
    int slow_ms;
    int erase_every;
    int erase_ms;
    int delay_pattern_ms[PEDALSIM_MAX_DELAY_PATTERN];
    int delay_pattern_length;

    /* Outputs, each off when empty: the state file (key=value lines, rewritten after every
     * change), the received image (written when the end-of-transfer message arrives), and the
     * log of write times (one steady-clock nanosecond count per accepted report). Each file is
     * replaced as a whole, never seen half written. */
    char state_file[PEDALSIM_PATH_MAX];
    char image_file[PEDALSIM_PATH_MAX];
    char write_log[PEDALSIM_PATH_MAX];
} pedalsim_config;

/* Fills in the defaults: one pedal of model "VMOD01", plugged in, answering at once with 5A A1,
 * no faults, no noise, no outputs. */
PEDALSIM_API void pedalsim_config_defaults (pedalsim_config* config);

/* The defaults, then every PEDALSIM_* variable that is set. Returns the number of variables
 * that could not be read (each is named on standard error and left at its default). */
PEDALSIM_API int pedalsim_config_from_environment (pedalsim_config* config);

/* Starts afresh with this configuration (the environment's when config is NULL): the received
 * image, the counters and the recorded reports are cleared, faults are armed again. Handles
 * still open from before stay valid for hid_close but are dead and no longer counted. */
PEDALSIM_API void pedalsim_reset (const pedalsim_config* config);

/* The state file and the image are written on a thread of their own, a moment after each
 * change; this writes everything changed so far before it returns (hid_exit does the same). */
PEDALSIM_API void pedalsim_flush_outputs (void);

/* Plugs the pedal in when it is out (a fresh pedal that answers again) or pulls it out (the
 * enumeration is empty, every open handle is dead for good, a blocked read returns -1). Either
 * cancels a pending replug. */
PEDALSIM_API void pedalsim_plug (void);
PEDALSIM_API void pedalsim_unplug (void);
PEDALSIM_API int pedalsim_plugged (void);

/* The image received since the last start-transfer message: bytes at the offsets the chunks
 * gave, sized by the total-length message. Copies up to capacity bytes, returns its size. */
PEDALSIM_API size_t pedalsim_image (unsigned char* out, size_t capacity);
/* The length from the last total-length message, -1 when none came since the last start. */
PEDALSIM_API long pedalsim_announced_total (void);
/* Whether the end-of-transfer and the post-transfer message arrived since the last start. */
PEDALSIM_API int pedalsim_transfer_complete (void);
PEDALSIM_API int pedalsim_post_transfer_received (void);
/* The number of the last transfer frame seen, -1 before any start-transfer message. */
PEDALSIM_API long pedalsim_transfer_frame (void);

/* Frames taken (valid length and checksum, not dropped), dropped by a fault, and rejected
 * (bad length or checksum). */
PEDALSIM_API unsigned long pedalsim_frames_received (void);
PEDALSIM_API unsigned long pedalsim_frames_dropped (void);
PEDALSIM_API unsigned long pedalsim_bad_frames (void);
/* Frames taken of one kind: group and command as in the frame. */
PEDALSIM_API unsigned long pedalsim_message_count (int group, int command);
/* Acknowledgements (5A A1..A3) the updater sent for the pedal's own frames. */
PEDALSIM_API unsigned long pedalsim_host_acks (void);
/* Acknowledgements the pedal queued (extra ones included), those a fault kept back, and the
 * unsolicited extra ones. */
PEDALSIM_API unsigned long pedalsim_acks_sent (void);
PEDALSIM_API unsigned long pedalsim_acks_lost (void);
PEDALSIM_API unsigned long pedalsim_extra_acks (void);
/* How long the answer to transfer frame k takes under this configuration (its answer-time
 * profiles), in milliseconds. */
PEDALSIM_API int pedalsim_answer_ms (const pedalsim_config* config, long frame);
/* Writes blocked by block_write_frame that have not returned yet. */
PEDALSIM_API unsigned long pedalsim_blocked_writes (void);
/* Opens refused with EACCES (deny_open_pedals). */
PEDALSIM_API unsigned long pedalsim_denied_opens (void);

/* Handles opened since the reset and not yet closed, dead ones included. */
PEDALSIM_API int pedalsim_open_handles (void);
/* The shortest time between two accepted writes in nanoseconds, -1 before the second. */
PEDALSIM_API long long pedalsim_min_write_gap_ns (void);
/* Output reports the pedal accepted, as handed to hid_write (report number first). */
PEDALSIM_API size_t pedalsim_report_count (void);
/* Copies up to capacity bytes of report index; returns its length, 0 when there is none. */
PEDALSIM_API size_t pedalsim_report (size_t index, unsigned char* out, size_t capacity);
