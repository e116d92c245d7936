ASSET_NAMES = """
Part PartSet PartLines auto_parts
FlowPin FlowSink rename_sculpt_node copy_sculpt_node move_sculpt_nodes clear_sculpt_node sculpted_nodes
flow_sink_angle FlowSet FlowField surface_frame
GroomData apply_guide_poses CacheRef CardBakeRef GroomFile groom_file_to_json groom_file_from_json
write_groom_file read_groom_file convert_up_axis
frame_to_seconds seconds_to_frame expand_environment is_absolute_path resolve_path portable_path
path_from_groom_folder
LodCamera LodSettings LodPlan plan_lod apply_lod
CrossStyle FeatherMode CardSettings CardMesh build_cards combine_card_layers layout_cards card_lod_presets
feather_card_lod_presets feather_card_triangles card_preset_params
valid_map_name map_name_error sanitize_map_name retarget_map_readers renamed_map_texture
PtexError ptex_info ptex_sample ptex_to_png ptex_vertex_values
card_map_names card_bake_suffixes card_bake_files groom_file_card_bake_prefix format_card_maps parse_card_maps
card_maps_prefix with_card_maps_prefix card_node_kind strands_reaching
CardBakeSettings CardTextures bake_card_textures
card_map_presets card_map_sources save_card_map_preset delete_card_map_preset check_card_map_preset
card_map_preset_user_dir card_map_auto_padding card_map_file_name write_card_maps
ScalpBakeSettings ScalpTextures bake_scalp_textures write_tga
UsdOptions UsdCurvesWriter usd_identifier VrsceneOptions VrsceneWriter
""".split()


def test_asset_names_register_in_their_order(q):
    names = list(vars(q))
    positions = [names.index(name) for name in ASSET_NAMES]
    assert positions == sorted(positions)
    assert names.index("ScalpFit") < positions[0]
    assert q.PartLines.Side.__qualname__ == "PartLines.Side" and q.CardMesh.Card.__qualname__ == "CardMesh.Card"
    assert not any(name.endswith("View") and name in ("StrandRootView", "Vec3View") for name in names)


def test_signatures_name_the_classes(q):
    doc = q.GroomFile.from_json.__doc__
    assert "-> quorvane_core.GroomFile" in doc and "base_dir: str = ''" in doc
    assert "settings: quorvane_core.CardSettings = <quorvane_core.CardSettings" in q.build_cards.__doc__
    assert "fit: quorvane_core.ScalpFit = " in q.PartSet.transferred.__doc__
