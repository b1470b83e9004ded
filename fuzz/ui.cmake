# The UI's event queues against a model, and the UI manager's script methods with
# random handles after a random UI table went through Init.
zel_fuzz_target(ui_events zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(ui_manager_script zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# The UI's resources: load-info lists, the resource files of each type (one byte chooses
# the format), and vertex stream edits.
zel_fuzz_target(ui_load_info zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(ui_resource_files zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(ui_vertex_stream zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# Window definition tables with random properties, layers and (cyclic) children, made,
# shown, drawn and removed through the UI manager.
zel_fuzz_target(ui_window_def zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# Style texts through every control's style property.
zel_fuzz_target(ui_style_text zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# The edit box under streams of keys, typed bytes, clipboard and script texts.
zel_fuzz_target(ui_edit_input zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# A string list under random list operations against a plain model of its items and selection.
zel_fuzz_target(ui_list_ops zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
# UI resource files of the types SCRIPT, OBJ and PROTOTYPE: a window script and the
# table paths made from it through the UI manager.
zel_fuzz_target(ui_resource_objects zel_ui zel_rendersystem zel_sound zel_script zel_kernel ${ZEL_ALL_LIBS})
