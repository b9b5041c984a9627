<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hall</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Studio</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Surround</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
