/* The FreeType modules the browser build registers: the game draws one TrueType font, hinted
 * by its own instructions (or the auto-hinter), rendered anti-aliased. The other font formats
 * and renderers stay out of the page's download. */
FT_USE_MODULE(FT_Module_Class, autofit_module_class)
FT_USE_MODULE(FT_Driver_ClassRec, tt_driver_class)
FT_USE_MODULE(FT_Module_Class, psnames_module_class)
FT_USE_MODULE(FT_Module_Class, sfnt_module_class)
FT_USE_MODULE(FT_Renderer_Class, ft_smooth_renderer_class)
FT_USE_MODULE(FT_Renderer_Class, ft_raster1_renderer_class)
/* EOF */
