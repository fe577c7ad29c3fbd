package org.ferrowynd.worldmod;

// A mod's code on the game's tick, so a crash can start outside the game's own packages.
public final class TickHandler {
    private TickHandler() {}

    public static void onTick(Throwable failure) throws Throwable {
        // The trace is taken here, so the first frame is this method, as when the mod itself fails.
        failure.fillInStackTrace();
        throw failure;
    }
}
