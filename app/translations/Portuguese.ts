<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>Estéreo 2.0</translation>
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
        <translation>Tem certeza de que deseja excluir o perfil existente?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Controlador de áudio: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Versão do driver de áudio: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Balanço</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Cinema</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Controle de níveis</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Controle do headset para jogos Quillon</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Versão do software do headset para jogos Quillon: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Padrão</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Excluir</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Excluir perfil</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>Versão do DirectX: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Equalizador</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erro</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Sair</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Sala de concerto</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informações</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Som surround virtual e decodificação matricial da equipe de áudio Quillon.
Quillon e o símbolo Q são marcas registradas do projeto Quillon.
Obras confidenciais não publicadas.
Copyright 2004 projeto Quillon.
Todos os direitos reservados.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microfone</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Teste do microfone</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Meu perfil</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Novo perfil</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>Reproduzindo agora</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>EQs predefinidos não podem ser apagados.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Nome do perfil</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Quadrifônico</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Redefinir</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Salvar</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Tipo de fonte</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Estúdio</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Som surround</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>O som surround ainda não foi ouvido</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Som surround ouvido pela última vez em</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Este nome já existe.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Este nome não é válido.</translation>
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
        <translation>Servidor de áudio: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Banda do equalizador %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ajuda</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimizar</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Silenciar microfone</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Silenciar áudio</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Salvar como novo perfil</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Importar curva de correção...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Cria um perfil a partir de um arquivo de curva de correção do fone</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Importar curva de correção</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Curvas de correção (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Todos os arquivos (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Não é possível ler %1: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 é grande demais para uma curva de correção.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, linha %2: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Erro restante: %1 dB RMS, no máximo %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Saturação</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Nenhuma banda está elevada: abaixe o volume.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (agora +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Abaixe as bandas elevadas: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 amostras saturadas no último segundo.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Clique para ouvir este alto-falante</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Ative o surround para ouvir os alto-falantes.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Este alto-falante não faz parte da disposição do headset.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Este headset não pode reproduzir o teste de alto-falantes.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Conectado a %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>O headset sumiu: foi desconectado ou o serviço do headset (sonavexd) parou.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>Nenhum headset encontrado. Conecte-o; se já estiver conectado, inicie o serviço do headset (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>Esta página não foi encontrada:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>Nenhum programa para mostrar esta página foi encontrado:</translation>
    </message>
</context>
</TS>
