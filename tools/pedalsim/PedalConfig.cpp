// The simulated pedal's configuration: defaults and the PEDALSIM_* environment variables.

#include "pedalsim.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{
// The vendor is ours to choose: any vendor ID matches the updater's search.
constexpr unsigned short kDefaultVendorId = 0xF1E1;
// The default for vanish_ms, the delay the bus passes to unplug when a vanishing pedal goes, so it
// plugs back in that many milliseconds later.
constexpr int kDefaultVanishMs = 1500;
// Must lie in the 0xA1 to 0xA3 range that ackCode accepts from PEDALSIM_ACK_CODE.
constexpr unsigned char kDefaultAckCode = 0xA1;
// Noise that does not fit behind an answer goes into reports of its own; this bounds how many.
constexpr long kMaxNoiseBytes = 4096;
// The upper bound for PEDALSIM_LONG_FRAME; the default of 0 sits at its lower bound.
constexpr long kMaxLongFrameLength = 1018; // the longest body a frame may have
// A long copy of PEDALSIM_MAX_PEDALS, so it fits the long bounds that number takes.
constexpr long kMaxPedals = PEDALSIM_MAX_PEDALS;
// Longer than any test waits, short enough to stay an int of milliseconds.
constexpr long kMaxMilliseconds = 24L * 3600 * 1000;

// snprintf with "%s" cuts the text to size - 1 bytes and always ends it with a NUL. The readers
// check the length first, so an accepted value is never cut.
void copyText (char* field, size_t size, const char* text)
{
    std::snprintf (field, size, "%s", text);
}

// Reads one variable per call into one field. A field whose variable is unset, empty or rejected
// keeps what it held, so the defaults survive. errors counts the rejections.
struct EnvReader
{
    int errors = 0;

    // An empty variable counts as unset, so PEDALSIM_X= keeps the default instead of being
    // rejected.
    const char* get (const char* name) const
    {
        const char* value = std::getenv (name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    }

    // Reports the value and leaves the field untouched. The void readers stop with "return reject
    // (...)".
    void reject (const char* name, const char* value, const char* why)
    {
        std::fprintf (stderr, "pedalsim: ignoring %s=%s (%s)\n", name, value, why);
        ++errors;
    }

    // Decimal, or hexadecimal with 0x; within [low, high].
    template<typename T>
    void number (const char* name, T& out, long low, long high)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        char* end = nullptr;
        // strtol sets errno only on overflow, so a stale value left by an earlier call would
        // otherwise reject a good number.
        errno = 0;
        const long parsed = std::strtol (value, &end, 0);
        // end == value catches input with no digits; *end != '\0' catches trailing text such as
        // "12ms".
        if (errno != 0 || end == value || *end != '\0')
            return reject (name, value, "not a number");
        // Checked while still a long, before the cast to a possibly narrower T. For example,
        // PEDALSIM_VENDOR_ID=0x10000 parses as 65536, which is above 0xFFFF, so it is rejected
        // instead of wrapping to 0.
        if (parsed < low || parsed > high)
            return reject (name, value, "out of range");
        out = static_cast<T> (parsed);
    }

    // The text fields of the reply hold 7 bytes.
    void text (const char* name, char* field)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        // A value must leave one byte of the field for the terminating NUL.
        if (std::strlen (value) >= PEDALSIM_TEXT_FIELD)
            return reject (name, value, "longer than 7 bytes");
        copyText (field, PEDALSIM_TEXT_FIELD, value);
    }

    void path (const char* name, char* field)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        if (std::strlen (value) >= PEDALSIM_PATH_MAX)
            return reject (name, value, "path too long");
        copyText (field, PEDALSIM_PATH_MAX, value);
    }

    // A count of listed pedals, or "all".
    void pedals (const char* name, int& out)
    {
        const char* value = get (name);
        // "all", in any case, lists every pedal slot. Anything else, or an unset variable, goes
        // through number.
        if (value != nullptr && strcasecmp (value, "all") == 0)
            out = PEDALSIM_MAX_PEDALS;
        else
            number (name, out, 0, kMaxPedals);
    }

    void restart (const char* name, int& out)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        // The names match regardless of case. An unknown name keeps the earlier value.
        if (strcasecmp (value, "none") == 0)
            out = PEDALSIM_RESTART_NONE;
        else if (strcasecmp (value, "stop") == 0)
            out = PEDALSIM_RESTART_STOP;
        else if (strcasecmp (value, "vanish") == 0)
            out = PEDALSIM_RESTART_VANISH;
        else
            reject (name, value, "expected none, stop or vanish");
    }

    void restartAt (const char* name, int& out)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        if (strcasecmp (value, "post") == 0)
            out = PEDALSIM_RESTART_AT_POST;
        else if (strcasecmp (value, "end") == 0)
            out = PEDALSIM_RESTART_AT_END;
        else
            reject (name, value, "expected post or end");
    }

    // Milliseconds separated by commas ("8,16,11"), at most PEDALSIM_MAX_DELAY_PATTERN of them;
    // a value that cannot be read leaves the whole pattern unset.
    void pattern (const char* name, int* out, int& length)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        // Values collect here first and reach out only after the whole string has parsed, so one
        // bad element leaves both the pattern and its length as they were.
        int parsed[PEDALSIM_MAX_DELAY_PATTERN];
        int count = 0;
        for (const char* at = value;; ++at)
        {
            char* end = nullptr;
            errno = 0;
            // Base 10 only. A negative, empty or overlong element rejects the whole pattern; for
            // example, "8,,16" or a trailing comma fails here because end == at.
            const long ms = std::strtol (at, &end, 10);
            if (errno != 0 || end == at || ms < 0 || ms > kMaxMilliseconds)
                return reject (name, value, "expected milliseconds separated by commas");
            // Checked before storing, so one value more than the pattern holds is rejected instead
            // of written past parsed.
            if (count == PEDALSIM_MAX_DELAY_PATTERN)
                return reject (name, value, "too many answer times");
            parsed[count++] = static_cast<int> (ms);
            // The loop's ++at then steps over the comma. For "8,16,11", this stores 8, 16 and 11,
            // and the loop stops at the NUL.
            at = end;
            if (*at == '\0')
                break;
            if (*at != ',')
                return reject (name, value, "expected milliseconds separated by commas");
        }
        std::copy (parsed, parsed + count, out);
        length = count;
    }

    // "A1", "a2", "0xA3".
    void ackCode (const char* name, unsigned char& out)
    {
        const char* value = get (name);
        if (value == nullptr)
            return;
        char* end = nullptr;
        // In base 16, strtol accepts an optional 0x and either case, which covers "A1", "a2" and
        // "0xA3". The range check also rules out overflow.
        const long parsed = std::strtol (value, &end, 16);
        if (end == value || *end != '\0' || parsed < 0xA1 || parsed > 0xA3)
            return reject (name, value, "expected A1, A2 or A3");
        out = static_cast<unsigned char> (parsed);
    }
};

// PEDALSIM_MODEL_<i> and PEDALSIM_SILENT_<i>, i as in the pedal's path.
void readPerPedal (EnvReader& env, pedalsim_config& config)
{
    // Every slot is read, whatever pedal_count says, so settings for pedals not listed yet are
    // kept too.
    for (int index = 0; index < PEDALSIM_MAX_PEDALS; ++index)
    {
        // Index 3 gives PEDALSIM_MODEL_3 and PEDALSIM_SILENT_3.
        const std::string suffix = "_" + std::to_string (index);
        env.text (("PEDALSIM_MODEL" + suffix).c_str(), config.pedal_model[index]);
        env.number (("PEDALSIM_SILENT" + suffix).c_str(), config.pedal_silent[index], 0, 1);
    }
}
} // namespace

extern "C" void pedalsim_config_defaults (pedalsim_config* config)
{
    // A null config is ignored.
    if (config == nullptr)
        return;
    // Zeroing first leaves every field not named below empty or 0, such as the per-pedal models,
    // the paths and app_version_after.
    std::memset (config, 0, sizeof (*config));
    copyText (config->model, sizeof (config->model), "VMOD01");
    copyText (config->boot_version, sizeof (config->boot_version), "B1.0.2");
    copyText (config->board_version, sizeof (config->board_version), "PCB-R3");
    copyText (config->app_version, sizeof (config->app_version), "V1.0.0");
    config->vendor_id = kDefaultVendorId;
    config->pedal_count = 1;
    config->first_unopenable = 0;
    // The frame and time fields that take -1 start there, at the low end of the range the
    // environment accepts for them.
    config->plug_after_ms = -1;
    config->lose_ack_frame = -1;
    config->drop_frame = -1;
    config->unplug_at_frame = -1;
    config->replug_after_ms = -1;
    config->stray_sync_frame = -1;
    config->extra_ack_frame = -1;
    config->block_write_frame = -1;
    config->lone_ack_frame = -1;
    config->lone_ack_delay_ms = 0;
    config->long_frame_length = 0;
    config->input_report_number = -1;
    config->deny_open_pedals = 0;
    config->deny_open_ms = -1;
    config->info_ack_delay_ms = -1;
    config->noise_bytes = 0;
    config->answer_delay_ms = 0;
    config->restart = PEDALSIM_RESTART_NONE;
    config->vanish_ms = kDefaultVanishMs;
    config->restart_at = PEDALSIM_RESTART_AT_POST;
    config->restart_after_ms = -1;
    config->ack_code = kDefaultAckCode;
    config->slow_from_frame = -1;
    config->slow_ms = 0;
    config->erase_every = 0;
    config->erase_ms = 0;
    config->delay_pattern_length = 0;
}

// Returns how many variables were rejected (0 for a null config). The config is rebuilt from the
// defaults, not merged with what it held before.
extern "C" int pedalsim_config_from_environment (pedalsim_config* config)
{
    if (config == nullptr)
        return 0;
    pedalsim_config_defaults (config);

    EnvReader env;
    env.text ("PEDALSIM_MODEL", config->model);
    env.text ("PEDALSIM_BOOT_VERSION", config->boot_version);
    env.text ("PEDALSIM_BOARD_VERSION", config->board_version);
    env.text ("PEDALSIM_APP_VERSION", config->app_version);
    env.text ("PEDALSIM_APP_VERSION_AFTER", config->app_version_after);
    env.number ("PEDALSIM_VENDOR_ID", config->vendor_id, 1, 0xFFFF);
    // 0 is allowed and lists no pedal.
    env.number ("PEDALSIM_PEDALS", config->pedal_count, 0, kMaxPedals);
    env.number ("PEDALSIM_FIRST_UNOPENABLE", config->first_unopenable, 0, 1);
    env.number ("PEDALSIM_PLUG_AFTER_MS", config->plug_after_ms, -1, kMaxMilliseconds);
    env.number ("PEDALSIM_SILENT", config->silent, 0, 1);
    readPerPedal (env, *config);
    // A count of pedals or "all", through pedals.
    env.pedals ("PEDALSIM_DENY_OPEN", config->deny_open_pedals);
    env.number ("PEDALSIM_DENY_OPEN_MS", config->deny_open_ms, -1, kMaxMilliseconds);
    // Frame numbers run from -1 up to LONG_MAX.
    env.number ("PEDALSIM_LOSE_ACK", config->lose_ack_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_DROP_FRAME", config->drop_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_UNPLUG_AT", config->unplug_at_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_REPLUG_AFTER_MS", config->replug_after_ms, -1, kMaxMilliseconds);
    env.number ("PEDALSIM_STRAY_SYNC_AT", config->stray_sync_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_EXTRA_ACK_AFTER", config->extra_ack_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_BLOCK_WRITE_AT", config->block_write_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_LONE_ACK_AT", config->lone_ack_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_LONE_ACK_DELAY_MS", config->lone_ack_delay_ms, 0, kMaxMilliseconds);
    env.number ("PEDALSIM_LONG_FRAME", config->long_frame_length, 0, kMaxLongFrameLength);
    // deliver writes a value of 0 or more into the first byte of each report read, ahead of the
    // data. At -1, the reports are copied as they are.
    env.number ("PEDALSIM_INPUT_REPORT_NUMBER", config->input_report_number, -1, 255);
    env.number ("PEDALSIM_NOISE", config->noise_bytes, 0, kMaxNoiseBytes);
    env.number ("PEDALSIM_DELAY_MS", config->answer_delay_ms, 0, kMaxMilliseconds);
    // Unlike PEDALSIM_DELAY_MS, this one also accepts -1.
    env.number ("PEDALSIM_INFO_ACK_DELAY_MS", config->info_ack_delay_ms, -1, kMaxMilliseconds);
    env.restart ("PEDALSIM_RESTART", config->restart);
    env.number ("PEDALSIM_VANISH_MS", config->vanish_ms, 0, kMaxMilliseconds);
    env.restartAt ("PEDALSIM_RESTART_AT", config->restart_at);
    // At 0 or more, restartAfter sets the restart for that many milliseconds after the
    // acknowledgement became readable. At -1, a stop takes effect at once, and a vanish waits
    // until the updater has read every queued answer.
    env.number ("PEDALSIM_RESTART_AFTER_MS", config->restart_after_ms, -1, kMaxMilliseconds);
    env.ackCode ("PEDALSIM_ACK_CODE", config->ack_code);
    env.number ("PEDALSIM_RESTART_NEW_PATH", config->restart_new_path, 0, 1);
    env.number ("PEDALSIM_NO_SERIAL", config->no_serial, 0, 1);
    env.text ("PEDALSIM_OTHER_PEDAL", config->other_pedal_version);
    env.path ("PEDALSIM_SYSFS_ROOT", config->sysfs_root);
    env.number ("PEDALSIM_SLOW_FROM", config->slow_from_frame, -1, LONG_MAX);
    env.number ("PEDALSIM_SLOW_MS", config->slow_ms, 0, kMaxMilliseconds);
    // Bounded by INT_MAX instead of kMaxMilliseconds, since this is a count.
    env.number ("PEDALSIM_ERASE_EVERY", config->erase_every, 0, INT_MAX);
    env.number ("PEDALSIM_ERASE_MS", config->erase_ms, 0, kMaxMilliseconds);
    // Sets the pattern and its length together, or neither.
    env.pattern ("PEDALSIM_DELAY_PATTERN", config->delay_pattern_ms, config->delay_pattern_length);
    env.path ("PEDALSIM_STATE_FILE", config->state_file);
    env.path ("PEDALSIM_IMAGE_FILE", config->image_file);
    env.path ("PEDALSIM_WRITE_LOG", config->write_log);
    // Rejected values have already been reported on stderr. The count lets a caller tell that some
    // settings were ignored.
    return env.errors;
}
