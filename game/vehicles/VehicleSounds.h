#pragma once
// A car's own voices, made when it joins the object tree and released when it leaves; null
// without a sound device or a file.
class AudioDevice;
class AudioVoice;

// Takes the voice out of its volume group and gives it back to the device (deletes it when
// there is no device); voice is left null. Nothing happens for a null voice.
void ReleaseVoice(AudioDevice* sound, AudioVoice*& voice);

struct VehicleSounds {
    AudioVoice* engineVoice = nullptr;
    AudioVoice* skidVoice = nullptr;
    AudioVoice* gearVoice = nullptr;
    AudioVoice* doorVoice = nullptr;
    AudioVoice* burningVoice = nullptr;
    AudioVoice* launchVoice = nullptr;
};
