package net.minecraft.client.main;

import net.minecraft.client.Minecraft;

// The game's own entry in the test world's client jar.
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        Minecraft.start(Main.class.getName(), args);
    }
}
