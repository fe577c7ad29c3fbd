package net.minecraft.launchwrapper;

import net.minecraft.client.Minecraft;

// The mod loader's entry in the test world. It announces the tweaker the way the real wrapper does, then
// plays the game itself: loading the tweaker is not what the tests look at.
public final class Launch {
    private Launch() {}

    public static void main(String[] args) {
        String tweak = Minecraft.argument(args, "--tweakClass");
        if (tweak != null) {
            Minecraft.info("main", "LaunchWrapper", "Loading tweak class name " + tweak);
            if (tweak.equals("net.minecraftforge.fml.common.launcher.FMLTweaker"))
                Minecraft.info("main", "FML",
                               "Forge Mod Loader version 11.15.1.2318 for Minecraft 1.8.9 loading");
        }
        Minecraft.start(Launch.class.getName(), args);
    }
}
