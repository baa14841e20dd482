"""The simulated pedal's write log (PEDALSIM_WRITE_LOG): one line per report the pedal took, its
steady-clock time in ns, then the frames that report completed among those the benches look for
(start_transfer, post_transfer)."""


def read(path):
    """[(seconds, {labels})] for every report written, in order."""
    writes = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields:
                writes.append((int(fields[0]) / 1e9, set(fields[1:])))
    return writes


def transfer_span(writes):
    """(seconds, gaps) from the last start-transfer write to the post-transfer write after it:
    the update itself, whatever the updater wrote before (its requests) or after (the requests
    that watch for the pedal's restart). (nan, 0) when the log holds no such pair."""
    starts = [i for i, (_, labels) in enumerate(writes) if "start_transfer" in labels]
    if not starts:
        return float("nan"), 0
    start = starts[-1]
    post = next((i for i in range(start, len(writes)) if "post_transfer" in writes[i][1]), None)
    if post is None:
        return float("nan"), 0
    return writes[post][0] - writes[start][0], post - start
