/* Stands in for libGL.so for the renderer's own GL loader only (the window
 * system library loads libGLX.so.0 or libGL.so.1 first): it finds no GL
 * function, so the renderer cannot start. */
typedef void (*GlFunction)(void);

GlFunction glXGetProcAddressARB(const unsigned char* name);

GlFunction glXGetProcAddressARB(const unsigned char* name) {
    (void)name;
    return 0;
}
