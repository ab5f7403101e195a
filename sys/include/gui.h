/* Compositor services and the records handed to them by address. Every record
 * is read or written during the call that receives it. */
#ifndef KIV_GUI_H
#define KIV_GUI_H

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_EVENT_KEY 1
#define GUI_EVENT_MOUSE 2

typedef struct gui_color {
  unsigned char r;
  unsigned char g;
  unsigned char b;
  unsigned char reserved; /* always 0 */
} gui_color;

typedef struct gui_rect {
  int x;
  int y;
  int w;
  int h;
  gui_color color;
} gui_rect;

typedef struct gui_text {
  int x;
  int y;
  gui_color color;
  const char* text;
} gui_text;

typedef struct gui_size {
  int width;
  int height;
} gui_size;

typedef struct gui_event {
  int type;
  union {
    int key; /* key events: the key code (ASCII for character keys, 0x1B for Esc) */
    int x;   /* mouse events: pointer x in the content area */
  };
  int y;
  int buttons; /* bit 0: left button */
  int reserved;
} gui_event;

int gui_create(const char* title, const char* subtitle);
int gui_set_title(int handle, const char* title);
int gui_begin(int handle);
int gui_clear(int handle, const gui_color* color);
int gui_fill_rect(int handle, const gui_rect* rect);
int gui_draw_text(int handle, const gui_text* text);
int gui_present(int handle);
int gui_poll_event(int handle, gui_event* event);
int gui_wait_event(int handle, gui_event* event);
int gui_attach(const char* title, const char* subtitle);
int gui_draw_line(int handle, const void* line);
int gui_get_content_size(int handle, gui_size* size);
int gui_set_font(int handle, const void* font);
int gui_set_continuous_redraw(int handle, int enable);
int gui_blit_rgb565(int handle, const void* blit);
int gui_draw_icon(int handle, const void* icon);
int gui_outline_rect(int handle, const gui_rect* rect);
int gui_draw_char(int handle, const void* glyph);
int gui_get_font_metrics(int handle, void* metrics);
int gui_warp_mouse(int handle, int x, int y);
int gui_set_cursor_visible(int handle, int visible);
int gui_load_font(int handle, const void* font);
int gui_draw_text_font(int handle, const void* text);
int gui_draw_char_font(int handle, const void* glyph);

#ifdef __cplusplus
}
#endif

#endif
