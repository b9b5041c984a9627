<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>Stereo 2.0</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>Surround 5.1</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>Surround 7.1</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>Eliminare davvero il profilo esistente?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Controller audio: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Versione del driver audio: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Bilanciamento</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Cinema</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Controllo livelli</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Controllo della cuffia da gioco Quillon</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Versione software della cuffia da gioco Quillon: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Predefinito</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Elimina profilo</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>Versione di DirectX: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Equalizzatore</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Errore</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Esci</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Sala da concerto</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Surround virtuale e decodifica a matrice del team audio di Quillon.
Quillon e il simbolo Q sono marchi del progetto Quillon.
Opere riservate non pubblicate.
Copyright 2004 progetto Quillon.
Tutti i diritti riservati.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microfono</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Controllo microfono</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Il mio profilo</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Nuovo profilo</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>In riproduzione</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>Gli equalizzatori predefiniti non possono essere eliminati.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Nome profilo</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Quadrifonia</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reimposta</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Ripristina</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Salva</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Tipo di sorgente</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Studio</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Audio surround</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>L&apos;audio surround non è ancora stato rilevato</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Audio surround rilevato l&apos;ultima volta il</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Questo nome esiste già.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Questo nome non è valido.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>Server audio: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Banda dell'equalizzatore %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Guida</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Riduci a icona</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Disattiva microfono</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Disattiva audio</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Salva come nuovo profilo</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Sito web</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Importa curva di correzione...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Crea un profilo da un file di curva di correzione delle cuffie</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Importa curva di correzione</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Curve di correzione (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Tutti i file (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Impossibile leggere %1: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 è troppo grande per una curva di correzione.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, riga %2: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Errore residuo: %1 dB RMS, al massimo %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Clipping</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Nessuna banda è alzata: abbassa il volume.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (ora +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Abbassa le bande alzate: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 campioni tagliati nell'ultimo secondo.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Fai clic per ascoltare questo altoparlante</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Attiva il surround per ascoltare gli altoparlanti.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Questo altoparlante non fa parte della disposizione delle cuffie.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Queste cuffie non possono riprodurre il test degli altoparlanti.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Connesso a %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>Le cuffie non ci sono più: sono state scollegate o il servizio delle cuffie (sonavexd) si è fermato.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>Nessuna cuffia trovata. Collegala; se è già collegata, avvia il servizio delle cuffie (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>Impossibile trovare questa pagina:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>Nessun programma trovato per mostrare questa pagina:</translation>
    </message>
</context>
</TS>
