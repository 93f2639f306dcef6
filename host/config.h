// The host's settings for the run: the HostConfig record g_config, the reader of config.ini
// (sections, includes, per-key handlers, defaults and migrations of old settings) and the
// writer of a default config.ini. Text values point into file texts that stay allocated for
// the run. Start-up and the main thread only.
#pragma once
#include <stdint.h>

struct TitleDescriptor;

struct HostConfig {
  uint32_t WindowSize[2]; // width, height; 0 x 0 is Auto
  uint8_t NewRenderer;
  uint8_t IgnoreAspectRatio;
  uint8_t DisplayAspect; // 0 4:3, 1 8:7, 2 1:1
  uint8_t Fullscreen;
  uint8_t WindowScale;
  uint8_t EnableAudio;
  uint8_t LinearFiltering;
  uint8_t OutputMethod; // 0 SDL, 1 SDL-Software, 2 OpenGL
  uint16_t AudioFreq;
  uint8_t AudioChannels;
  uint16_t AudioSamples;
  uint8_t Autosave;
  uint8_t NoSpriteLimits;
  uint8_t Widescreen;
  uint8_t DisplayPerfInTitle;
  uint8_t DisableFrameDelay;
  uint8_t SkipLauncher;
  uint8_t ExposeCoverageMod;
  int32_t CoverageCapture; // -1 unset
  char PlayerName[64];
  char RewindGesture[64];
  char LauncherGesture[64];
  uint8_t FrameBlend;
  uint8_t VSync; // 0 off, 1 on, 2 adaptive
  uint8_t RewindEnabled;
  int32_t RewindDepth;
  int32_t RewindInterval;
  int32_t RunAhead;
  char Renderer[32];
  int32_t Volume; // 0 to 100
  uint8_t EnableReferenceOracle;
  char *file_text;    // the text of the configuration file opened last
  const char *Shader; // into a file text; null when empty
  uint8_t EnableGamepad[8];
  int32_t SourceP[8];
  int32_t GamepadDeadzone;
};

extern HostConfig g_config;

void config_read(const char *path);
int config_parse_file(const char *path, int depth);
// The same for a text already read (path names it in messages and anchors its includes); the
// configuration keeps the text, which must come from malloc.
void config_parse_text(const char *path, char *text, int depth);
// config_read of a text already read, as config_parse_text takes it.
void config_read_text(const char *path, char *text);
int config_parse_key(int section, const char *key, char *value);
int display_aspect_parse(const char *value);
void config_write_default(const char *program_path);
// What config_write_default said when it put aside a settings file that held no settings
// (empty, only comments, or garbage) and wrote a fresh one; null when it did not.
const char *config_broken_notice(void);
// The text config_write_default writes for this title (malloc'd; the caller owns it).
char *config_first_run_text(const TitleDescriptor *title);
void config_set_player_count(int count);
int config_player_count(void);
void config_enable_rewind_keys(void);
int config_rewind_keys_enabled(void);
int config_volume_keys_migrated(void);
int config_deadzone_migrated(void);
// Forgets everything read (values, bindings, kept file texts): a fresh run.
void config_reset(void);

// The engine's default config.ini text (used when the title brings none).
const char *config_default_text(void);
