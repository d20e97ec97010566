// The shared precompiled header's own translation unit; it holds no code.
