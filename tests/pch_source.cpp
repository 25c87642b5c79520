// The precompiled header the tests share is made with this (empty) source.
