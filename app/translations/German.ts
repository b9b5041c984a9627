<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>2.0-Stereo</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>5.1-Raumklang</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>7.1-Raumklang</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>Möchten Sie das vorhandene Profil wirklich löschen?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Audio-Controller: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Audiotreiberversion: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Kino</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Pegelregelung</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Quillon Gaming-Headset-Steuerung</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Quillon Gaming-Headset-Softwareversion: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Profil löschen</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>DirectX-Version: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Equalizer</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Konzertsaal</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informationen</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Virtueller Raumklang und Matrix-Dekodierung vom Quillon-Audioteam.
Quillon und das Q-Symbol sind Marken des Quillon-Projekts.
Vertrauliche unveröffentlichte Werke.
Copyright 2004 Quillon-Projekt.
Alle Rechte vorbehalten.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Mikrofontest</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Mein Profil</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Neues Profil</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>Aktuelle Wiedergabe</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>Voreingestellte EQs können nicht gelöscht werden.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Profilname</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Quadrofonie</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Rücksetzen</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Quelltyp</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Studio</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Raumklang</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>Raumklang wurde noch nicht wiedergegeben</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Raumklang zuletzt gehört am</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Dieser Name ist bereits vorhanden.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Dieser Name ist ungültig.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>Audioserver: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Equalizer-Band %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Mikrofon stummschalten</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Ton stummschalten</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Als neues Profil speichern</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Korrekturkurve importieren...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Erstellt ein Profil aus einer Kopfhörer-Korrekturkurve</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Korrekturkurve importieren</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Korrekturkurven (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 ist zu groß für eine Korrekturkurve.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, Zeile %2: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Restfehler: %1 dB RMS, höchstens %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Übersteuerung</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Kein Band ist angehoben: Lautstärke verringern.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (jetzt +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Angehobene Bänder absenken: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 Samples in der letzten Sekunde übersteuert.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Klicken, um diesen Lautsprecher zu hören</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Surround einschalten, um die Lautsprecher zu hören.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Dieser Lautsprecher gehört nicht zur Lautsprecheranordnung des Headsets.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Dieses Headset kann den Lautsprechertest nicht abspielen.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Verbunden mit %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>Das Headset ist fort: Es wurde abgezogen, oder der Headset-Dienst (sonavexd) wurde beendet.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>Kein Headset gefunden. Schließen Sie es an; ist es angeschlossen, starten Sie den Headset-Dienst (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>Diese Seite wurde nicht gefunden:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>Kein Programm zum Anzeigen dieser Seite gefunden:</translation>
    </message>
</context>
</TS>
