"""The figures that the documents promise, as they state them, written
apart from the documents' own metadata: tests/documents/test_documents.py
checks that docs/user/metadata.yaml states these and runs the documents'
examples against them, so a figure changed in one place fails until it is
changed in both. The unit and end-to-end tests assert the same figures as
literals of their own."""

PROMISED = {
    # Steps of the busy loop, and the raw values it gives lie below.
    "loop-steps": "10,000,000",
    "raw-values": "1,000,000",
    # The longest wait for the history file's lock, in seconds, and in
    # pauses of a millisecond should the counter stop.
    "lock-wait-seconds": "1.5",
    "lock-wait-pauses": "1,500",
    # Attempts of one request before it fails.
    "attempts": "1,000",
    # A longer history file is cut to its ring; what is read of it, in KiB.
    "cut-above-bytes": "512",
    "read-limit-kib": "64",
    # The discard after the ending key: a quiet spell ends it, and so does
    # its bound, in seconds.
    "discard-quiet-seconds": "0.1",
    "discard-bound-seconds": "1",
    # The longest text the rewrite writes, in characters.
    "longest-ring-characters": "46",
    # The byte that the record lock covers.
    "lock-byte": "2^62",
    # Exit statuses.
    "status-done": "0",
    "status-failed": "1",
    "status-wrong-argument": "2",
}

