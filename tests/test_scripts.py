"""The compiled-script classes of _lib: the class table, the generic protocol (`__new__`,
`next`, `collect`) over a shared cursor, the exact argument errors, and each script's
results against a small direct computation."""
import math
import random
import subprocess
import sys

import pytest

import _lib
import zelto_core as zc
from conftest import InternalError, error_on_another_thread, unraisable_when_dropped_on_another_thread
from native_internals import load_probe
from properties import same
from ta_model import is_missing, nan_safe

nan = math.nan

# The fixed order of the class table; classes not built yet keep their places.
CLASS_TABLE = [
    "Incr_fn_main_b6bc0f", "Incr_fn_main_28862f", "Incr_fn_main_de9278", "Incr_fn_main_380c5a",
    "Incr_fn_main_bd878b", "Incr_fn_main_be8a4a", "Incr_fn_rationalQuadratic_f01809", "Incr_fn_gaussian_07db55",
    "Incr_fn_periodic_7c4bfe", "Incr_fn_locallyPeriodic_931244", "Incr_fn_main_3c968b",
    "Incr_fn_normalizeDeriv_22d897", "Incr_fn_normalize_25c3b0", "Incr_fn_rescale_7c8ff1",
    "Incr_fn_color_green_4d10a2", "Incr_fn_color_red_1e053d", "Incr_fn_tanh_413550", "Incr_fn_dualPoleFilter_1700c0",
    "Incr_fn_tanhTransform_62b565", "Incr_fn_n_rsi_b5dcbe", "Incr_fn_n_cci_157dda", "Incr_fn_n_wt_6fbc51",
    "Incr_fn_n_adx_73d444", "Incr_fn_regime_filter_b1bca6", "Incr_fn_filter_adx_bd2ede",
    "Incr_fn_filter_volatility_269144", "Incr_fn_backtest_0e02ff", "Incr_fn_main_f325ba", "Incr_fn_main_49a414",
    "Incr_fn_main_87d9fe", "Incr_fn_main_c18f98",
]

TRADE_STATS_NEXT = ("($self, _23059_high=..., _23060_low=..., _23061_open=..., _23062_startLongTrade=None, "
                    "_23063_endLongTrade=None, _23064_startShortTrade=None, _23065_endShortTrade=None, "
                    "_23066_isEarlySignalFlip=None, _23067_maxBarsBackIndex=None, _23068_thisBarIndex=None, "
                    "_23069_src=..., _23070_useWorstCase=None)")
TRADE_STATS_COLLECT = ("($self, _23059_high=..., _23060_low=..., _23061_open=..., _23062_startLongTrade=..., "
                       "_23063_endLongTrade=..., _23064_startShortTrade=..., _23065_endShortTrade=..., "
                       "_23066_isEarlySignalFlip=..., _23067_maxBarsBackIndex=None, _23068_thisBarIndex=None, "
                       "_23069_src=..., _23070_useWorstCase=None)")

CLASSIFIER_INPUTS = (
    "_24066_input_Hd6w3x _24068_input_m9Y5rq _24070_input_wesT9I _24072_input_xzTgzK _24074_input_qcCl0i "
    "_24076_input_2crX9h _24078_input_stiQ2v _24081_input_ZzP6Yv _24083_input_NvQH85 _24085_input_GaCAGp "
    "_24087_input_IhHudS _24089_input_DaBhL9 _24091_input_l7NmYq _24093_input_HetPBD _24100_input_0MG3Lv "
    "_24102_input_NAKgiu _24104_input_9o1HY6 _24106_input_FWocjb _24108_input_u8a7oU _24110_input_a3vyiL "
    "_24112_input_43S4SM _24114_input_jQPb5b _24116_input_oKoG9L _24118_input_88KbmF _24120_input_7gWHUt "
    "_24122_input_6MAdDv _24124_input_HRQHbE _24126_input_PDp1v8 _24128_input_5E2dAT _24148_input_2gCLEe "
    "_24150_input_wptJfq _24154_input_X9eeiE _24156_input_hzdJC1 _24160_input_YugH5F _24162_input_GsmFBJ "
    "_24164_input_uRFwVt _24166_input_yWmm2e _24168_input_eiiCTv _24170_input_N0mRsi _24172_input_20rrDN "
    "_24174_input_UvgPUA _24176_input_aRn0lf _24178_input_w93Q8P _24180_input_n1f0ji").split()
THREE_WAVE_INPUTS = (
    "_24265_input_t1bNo3 _24267_input_d5jjnG _24269_input_Jb07JY _24271_input_z9UZb2 _24273_input_NuyByH "
    "_24275_input_yfUoHM _24277_input_L1UC6D _24279_input_4GAeaG _24283_input_7crQKQ _24285_input_dE9tOm "
    "_24287_input_OW6fAO _24289_input_PvYgho _24291_input_nYZJxK _24293_input_iIGvHB _24295_input_0KMYpf "
    "_24297_input_V0H4aG _24299_input_zdL9gH _24301_input_pLEOEN _24303_input_bkqTZx _24305_input_y3XXgs "
    "_24307_input_Rp3wVY _24309_input_mcSoZ7 _24311_input_i68big _24313_input_pVpigK _24315_input_p1BAAv "
    "_24317_input_OQKC0n _24319_input_bwGxl6 _24321_input_fp24xZ _24323_input_AVZSPb _24325_input_jrlowd "
    "_24327_input_L1cQKa _24329_input_udEoVk _24331_input_VHB8WW _24333_input_kxzMb7 _24336_input_y23dKD "
    "_24339_input_Bs9DkF _24342_input_KGngP7 _24345_input_oi5Fl3 _24348_input_cLnj9l _24351_input_x1HFLz "
    "_24353_input_gPlgbJ _24355_input_JRoWAp").split()

# class -> (class text signature, method text signature[, collect's when it differs])
SIGNATURES = {
    "Incr_fn_main_b6bc0f": ("(ctx, _23692_input_W08TIo=None, _23694_input_5Vej1O=None, _23696_input_Wv4Upn=None, "
                            "_23698_input_2gRnbj=None, _23700_input_tK7guk=None)", "($self)"),
    "Incr_fn_rationalQuadratic_f01809": (
        "(ctx)", "($self, _22886__src=..., _22887__lookback=None, _22888__relativeWeight=..., _22889_startAtBar=None)"),
    "Incr_fn_gaussian_07db55": ("(ctx)", "($self, _22898__src=..., _22899__lookback=None, _22900_startAtBar=None)"),
    "Incr_fn_periodic_7c4bfe": (
        "(ctx)", "($self, _22909__src=..., _22910__lookback=None, _22911__period=None, _22912_startAtBar=None)"),
    "Incr_fn_locallyPeriodic_931244": (
        "(ctx)", "($self, _22921__src=..., _22922__lookback=None, _22923__period=None, _22924_startAtBar=None)"),
    "Incr_fn_backtest_0e02ff": ("(ctx)", TRADE_STATS_NEXT, TRADE_STATS_COLLECT),
    "Incr_fn_main_28862f": ("(ctx, _23720_input_IiHzPs=None)", "($self)"),
    "Incr_fn_main_de9278": ("(ctx, _23731_input_8XwhZT=None, _23733_input_3PBRHI=None)", "($self)"),
    "Incr_fn_main_380c5a": (
        "(ctx, _23743_input_6q91ag=None, _23745_input_NmDkoL=None, _23747_input_iPKQDV=None)", "($self)"),
    "Incr_fn_main_bd878b": (
        "(ctx, _23761_input_BAYEeF=None, _23763_input_bW8rhI=None, _23765_input_rQ5vbG=None, _23767_input_ULzF7T=None,"
        " _23769_input_rAL7rC=None, _23771_input_vfpay5=None, _23773_input_kD6ZHW=None, _23775_input_Ye3DMc=None)",
        "($self)"),
    "Incr_fn_main_be8a4a": (
        "(ctx, _23800_input_AvlkSq=None, _23802_input_1ykuUq=None, _23804_input_XmZWXS=None, _23806_input_cKiuCf=None,"
        " _23808_input_QNlmTl=None, _23810_input_7PRTRP=None, _23812_input_oBfsXX=None)",
        "($self)"),
    "Incr_fn_main_3c968b": ("(ctx)", "($self)"),
    "Incr_fn_main_c18f98": ("(ctx, _24408_input_v47SRz=None, _24410_input_0TqCSe=None, _24412_input_lZaXws=None, "
                            "_24417_input_hVgXes=None, _24420_input_QZP9ht=None, _24422_input_2kkABZ=None)", "($self)"),
    "Incr_fn_main_f325ba": ("(ctx)", "($self)"),
    "Incr_fn_main_49a414": ("(ctx, " + ", ".join(f"{name}=None" for name in CLASSIFIER_INPUTS) + ")", "($self)"),
    "Incr_fn_main_87d9fe": ("(ctx, " + ", ".join(f"{name}=None" for name in THREE_WAVE_INPUTS) + ")", "($self)"),
    "Incr_fn_normalizeDeriv_22d897": ("(ctx)", "($self, _22934_src=..., _22935_quadraticMeanLength=None)"),
    "Incr_fn_normalize_25c3b0": ("(ctx)", "($self, _22940_src=..., _22941_min=..., _22942_max=...)"),
    "Incr_fn_rescale_7c8ff1": (
        "(ctx)", "($self, _22946_src=..., _22947_oldMin=..., _22948_oldMax=..., _22949_newMin=..., _22950_newMax=...)"),
    "Incr_fn_color_green_4d10a2": ("(ctx)", "($self, _22970_prediction=...)"),
    "Incr_fn_color_red_1e053d": ("(ctx)", "($self, _22972_prediction=...)"),
    "Incr_fn_tanh_413550": ("(ctx)", "($self, _22974_src=...)"),
    "Incr_fn_dualPoleFilter_1700c0": ("(ctx)", "($self, _22977_src=..., _22978_lookback=None)"),
    "Incr_fn_tanhTransform_62b565": (
        "(ctx)", "($self, _22987_src=..., _22988_smoothingFrequency=None, _22989_quadraticMeanLength=None)"),
    "Incr_fn_n_rsi_b5dcbe": ("(ctx)", "($self, _22992_src=..., _22993_n1=None, _22994_n2=None)"),
    "Incr_fn_n_cci_157dda": ("(ctx)", "($self, _22996_src=..., _22997_n1=None, _22998_n2=None)"),
    "Incr_fn_n_wt_6fbc51": ("(ctx)", "($self, _23000_src=..., _23001_n1=None, _23002_n2=None)"),
    "Incr_fn_n_adx_73d444": (
        "(ctx)", "($self, _23009_highSrc=..., _23010_lowSrc=..., _23011_closeSrc=..., _23012_n1=None)"),
    "Incr_fn_regime_filter_b1bca6": (
        "(ctx)", "($self, _23026_src=None, _23027_threshold=..., _23028_useRegimeFilter=None)",
        "($self, _23026_src=..., _23027_threshold=..., _23028_useRegimeFilter=None)"),
    "Incr_fn_filter_adx_bd2ede": (
        "(ctx)", "($self, _23038_src=None, _23039_length=None, _23040_adxThreshold=None, _23041_useAdxFilter=None)",
        "($self, _23038_src=..., _23039_length=None, _23040_adxThreshold=None, _23041_useAdxFilter=None)"),
    "Incr_fn_filter_volatility_269144": (
        "(ctx)", "($self, _23053_minLength=None, _23054_maxLength=None, _23055_useVolatilityFilter=None)"),
}


def walk_bars(n, seed=3):
    rng = random.Random(seed)
    price, bars = 100.0, []
    for _ in range(n):
        o = price
        price += rng.uniform(-1.0, 1.0)
        bars.append(zc.OhlcvBar(open=o, high=max(o, price) + rng.uniform(0, 0.5),
                                low=min(o, price) - rng.uniform(0, 0.5), close=price, volume=1.0))
    return bars


def make_ctx(bars):
    return zc.Ctx(zc.Ohlcv.from_bars(bars))


def hl2_ctx(values):
    return make_ctx([zc.OhlcvBar(open=v, high=v, low=v, close=v) for v in values])


SRC = [float(v) for v in (3, 5, 4, 8, 6, 9, 7, 10, 12, 11)]
# start long, end long, start short, end short, one list per trade flag
FLAGS = [[i % 4 == k for i in range(len(SRC))] for k in range(4)]

# class -> the arguments of collect on SRC, and of next for bar i
PROTOCOL_CASES = {
    "Incr_fn_main_b6bc0f": ((), lambda i: ()),
    "Incr_fn_main_28862f": ((), lambda i: ()),
    "Incr_fn_main_de9278": ((), lambda i: ()),
    "Incr_fn_main_380c5a": ((), lambda i: ()),
    "Incr_fn_main_bd878b": ((), lambda i: ()),
    "Incr_fn_main_be8a4a": ((), lambda i: ()),
    "Incr_fn_main_3c968b": ((), lambda i: ()),
    "Incr_fn_main_f325ba": ((), lambda i: ()),
    "Incr_fn_main_49a414": ((), lambda i: ()),
    "Incr_fn_main_c18f98": ((), lambda i: ()),
    "Incr_fn_main_87d9fe": ((), lambda i: ()),
    "Incr_fn_normalizeDeriv_22d897": ((SRC, 3), lambda i: (SRC[i], 3)),
    "Incr_fn_normalize_25c3b0": ((SRC, 0.0, 1.0), lambda i: (SRC[i], 0.0, 1.0)),
    "Incr_fn_rescale_7c8ff1": ((SRC, 0.0, 20.0, -1.0, 1.0), lambda i: (SRC[i], 0.0, 20.0, -1.0, 1.0)),
    "Incr_fn_color_green_4d10a2": ((3.5,), lambda i: (3.5,)),
    "Incr_fn_color_red_1e053d": ((6.0,), lambda i: (6.0,)),
    "Incr_fn_tanh_413550": ((SRC,), lambda i: (SRC[i],)),
    "Incr_fn_dualPoleFilter_1700c0": ((SRC, 3), lambda i: (SRC[i], 3)),
    "Incr_fn_tanhTransform_62b565": ((SRC, 2, 3), lambda i: (SRC[i], 2, 3)),
    "Incr_fn_n_rsi_b5dcbe": ((SRC, 3, 2), lambda i: (SRC[i], 3, 2)),
    "Incr_fn_n_cci_157dda": ((SRC, 3, 2), lambda i: (SRC[i], 3, 2)),
    "Incr_fn_n_wt_6fbc51": ((SRC, 2, 2), lambda i: (SRC[i], 2, 2)),
    "Incr_fn_n_adx_73d444": ((SRC, SRC[1:], SRC, 3), lambda i: (SRC[i], SRC[i + 1] if i < 9 else nan, SRC[i], 3)),
    "Incr_fn_regime_filter_b1bca6": ((SRC, 0.0, True), lambda i: (SRC[i], 0.0, True)),
    "Incr_fn_filter_adx_bd2ede": ((SRC, 3, 20, True), lambda i: (SRC[i], 3, 20, True)),
    "Incr_fn_filter_volatility_269144": ((2, 3, True), lambda i: (2, 3, True)),
    "Incr_fn_rationalQuadratic_f01809": ((SRC, 3, 1.0, 2), lambda i: (SRC[i], 3, 1.0, 2)),
    "Incr_fn_gaussian_07db55": ((SRC, 3, 2), lambda i: (SRC[i], 3, 2)),
    "Incr_fn_periodic_7c4bfe": ((SRC, 3, 5, 2), lambda i: (SRC[i], 3, 5, 2)),
    "Incr_fn_locallyPeriodic_931244": ((SRC, 3, 5, 2), lambda i: (SRC[i], 3, 5, 2)),
    "Incr_fn_backtest_0e02ff": (
        (SRC, SRC, SRC, FLAGS[0], FLAGS[1], FLAGS[2], FLAGS[3], FLAGS[0], 0, 1, SRC),
        lambda i: (SRC[i], SRC[i], SRC[i]) + tuple(FLAGS[k][i] for k in (0, 1, 2, 3, 0)) + (0, 1, SRC[i])),
}


def test_module_lists_the_built_classes_in_table_order():
    built = [name for name in CLASS_TABLE if hasattr(_lib, name)]
    assert _lib.__all__ == ["get_core_version"] + built
    assert set(built) == set(SIGNATURES)
    assert _lib.get_core_version() == "0.2.0"


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_class_shape_and_text_signatures(name):
    cls = getattr(_lib, name)
    class_signature, next_signature, *collect = SIGNATURES[name]
    collect_signature = collect[0] if collect else next_signature
    assert cls.__text_signature__ == class_signature
    assert cls.next.__text_signature__ == next_signature
    assert cls.collect.__text_signature__ == collect_signature
    assert cls.__module__ == "builtins" and cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = cls(make_ctx(walk_bars(2)))
    with pytest.raises(AttributeError):
        obj.not_an_attribute = 1


@pytest.mark.parametrize("name", sorted(PROTOCOL_CASES))
def test_every_class_follows_the_protocol(name):
    cls = getattr(_lib, name)
    collect_args, next_args = PROTOCOL_CASES[name]
    bars = walk_bars(len(SRC))
    whole = cls(make_ctx(bars)).collect(*collect_args)
    assert nan_safe(cls(make_ctx(bars)).collect(*collect_args)) == nan_safe(whole)  # deterministic
    size = len(whole["locals"].get("customRSI", SRC)) if isinstance(whole, dict) else len(whole)
    assert size == len(SRC)
    # Bar by bar: function classes through next, main classes through two collects with
    # bars added to the shared store in between.
    if isinstance(whole, dict):
        store = zc.Ohlcv.from_bars(bars[:4])
        obj = cls(zc.Ctx(store))
        first = obj.collect()
        store.push_many(bars[4:])
        second = obj.collect()
        joined = {k: first["locals"][k] + second["locals"][k] for k in whole["locals"]}
        assert nan_safe(joined) == nan_safe(whole["locals"])
    else:
        ctx = make_ctx(bars)
        obj = cls(ctx)
        stepped = []
        for i in range(len(SRC)):
            ctx.next()
            stepped.append(obj.next(*next_args(i)))
        assert nan_safe(stepped) == nan_safe(whole)
    assert ctx_at_end_after_collect(cls, collect_args)


def ctx_at_end_after_collect(cls, args):
    ctx = make_ctx(walk_bars(len(SRC)))
    obj = cls(ctx)
    obj.collect(*args)
    again = obj.collect(*args)
    empty = {"alerts": [], "locals": {k: [] for k in again["locals"]}} if isinstance(again, dict) else []
    return ctx.is_initialized and ctx.bar_index == len(SRC) - 1 and again == empty


def test_collect_results_of_main_and_function_classes():
    ctx = make_ctx(walk_bars(3))
    assert _lib.Incr_fn_main_f325ba(ctx).collect() == {"alerts": [], "locals": {}}
    ctx.reset()
    assert _lib.Incr_fn_color_red_1e053d(ctx).collect(5.0) == [(178, 49, 17, 0)] * 3
    assert ctx.bar_index == 2 and ctx.is_initialized
    result = _lib.Incr_fn_main_28862f(make_ctx(walk_bars(3))).collect()
    assert list(result) == ["alerts", "locals"] and list(result["locals"]) == ["customRSI"]


def test_objects_on_one_cursor_share_it():
    ctx = make_ctx(walk_bars(6))
    first, second = _lib.Incr_fn_tanh_413550(ctx), _lib.Incr_fn_tanh_413550(ctx)
    for _ in range(3):
        ctx.next()
    assert len(first.collect([0.0] * 6)) == 3  # starts at bar 3
    assert second.collect([0.0] * 6) == []
    assert ctx.copy().bar_index == 5


def test_skip_before_the_first_advance_still_collects_from_bar_zero():
    ctx = make_ctx(walk_bars(4))
    ctx.skip(zc.CtxSkip.bar_index(2))
    assert _lib.Incr_fn_rescale_7c8ff1(ctx).collect([0.0, 1.0, 2.0, 3.0], 0.0, 1.0, 0.0, 1.0) == [0.0, 1.0, 2.0, 3.0]


def test_list_parameters_are_read_by_absolute_bar_index():
    ctx = make_ctx(walk_bars(8))
    for _ in range(6):
        ctx.next()  # on bar 5: the run starts at bar 6, and the list ends before bar 7
    got = _lib.Incr_fn_rescale_7c8ff1(ctx).collect([float(i) for i in range(7)], 0.0, 1.0, 0.0, 1.0)
    assert nan_safe(got) == [6.0, "nan"]


def test_short_and_missing_list_parameters_are_na():
    got = _lib.Incr_fn_rescale_7c8ff1(make_ctx(walk_bars(3))).collect([50.0], 0.0, 100.0, 0.0, 1.0)
    assert nan_safe(got) == [0.5, "nan", "nan"]
    assert nan_safe(_lib.Incr_fn_tanh_413550(make_ctx(walk_bars(2))).collect()) == ["nan", "nan"]


def test_next_twice_on_one_bar_enters_it_twice():
    obj = _lib.Incr_fn_normalizeDeriv_22d897(make_ctx(walk_bars(2)))
    got = [obj.next(x) for x in (1.0, 2.0, 4.0)]  # the cursor never moves
    assert nan_safe(got) == ["nan", "nan", math.inf]
    # a main script: next on bar 0, then collect from bar 0 again, as if bar 0 came twice
    bars = walk_bars(60)
    obj = _lib.Incr_fn_main_28862f(make_ctx(bars), 3)
    obj.next()
    twice = _lib.Incr_fn_main_28862f(make_ctx([bars[0]] + bars), 3).collect()["locals"]["customRSI"]
    assert nan_safe(obj.collect()["locals"]["customRSI"]) == nan_safe(twice[1:])


def test_empty_bar_series():
    ctx = zc.Ctx()
    assert _lib.Incr_fn_main_28862f(ctx).collect() == {"alerts": [], "locals": {"customRSI": []}}
    assert _lib.Incr_fn_rescale_7c8ff1(ctx).collect([1.0]) == []
    assert not ctx.is_initialized
    obj = _lib.Incr_fn_main_3c968b(ctx)
    with pytest.raises(InternalError):
        obj.next()
    assert obj.collect() == {"alerts": [], "locals": {}}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _lib.Incr_fn_main_28862f(5), TypeError, "^argument 'ctx': 'int' object cannot be converted to 'Ctx'$"),
        (lambda: _lib.Incr_fn_main_28862f(), TypeError, "missing 1 required positional argument: 'ctx'"),
        (lambda: _lib.Incr_fn_main_f325ba(zc.Ctx(), 1), TypeError, "takes 1 positional arguments but 2 were given"),
        (lambda: _lib.Incr_fn_main_28862f(zc.Ctx(), x=1), TypeError, "got an unexpected keyword argument 'x'"),
        (lambda: _lib.Incr_fn_main_28862f(zc.Ctx(), 2.0), TypeError,
         "^argument '_23720_input_IiHzPs': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_28862f(zc.Ctx(), 2**63), OverflowError, "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_de9278(zc.Ctx(), 5, "3"), TypeError,
         "^argument '_23733_input_3PBRHI': must be real number, not str$"),
        (lambda: _lib.Incr_fn_main_380c5a(zc.Ctx(), 1.0, 4.0, [1.0]), TypeError,
         "^argument '_23747_input_iPKQDV': must be real number, not list$"),
        (lambda: _lib.Incr_fn_main_b6bc0f(zc.Ctx(), 55, 1.5), TypeError,
         "^argument '_23694_input_5Vej1O': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_b6bc0f(zc.Ctx(), 55, 12, 0.45, 26, -(2**63) - 1), OverflowError,
         "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8.0), TypeError,
         "^argument '_24408_input_v47SRz': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8, "8"), TypeError,
         "^argument '_24410_input_0TqCSe': must be real number, not str$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8, 8.0, "25"), TypeError,
         "^argument '_24412_input_lZaXws': 'str' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8, 8.0, 25, 2**63), OverflowError, "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), _24420_input_QZP9ht=[1.5]), TypeError,
         "^argument '_24420_input_QZP9ht': must be real number, not list$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), _24422_input_2kkABZ=(8.0,)), TypeError,
         "^argument '_24422_input_2kkABZ': must be real number, not tuple$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8, 8.0, 25, 60, 1.5, 8.0, 0), TypeError,
         r"^Incr_fn_main_c18f98\.__new__\(\) takes from 1 to 7 positional arguments but 8 were given$"),
        (lambda: _lib.Incr_fn_main_c18f98(zc.Ctx(), 8, _24408_input_v47SRz=8), TypeError,
         "multiple values for argument '_24408_input_v47SRz'"),
        # every input kind of the three-wave oscillator, inputs without effect included
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), {1: 2}), TypeError,
         "^argument '_24265_input_t1bNo3': Expected a string or a list of numbers$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), [1.0, "x"]), TypeError,
         "^argument '_24265_input_t1bNo3': Expected a string or a list of numbers$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), "Close"), InternalError, "^Unknown series selector: Close$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), "close", 1), TypeError,
         "^argument '_24267_input_d5jjnG': 'int' object cannot be converted to 'bool'$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24269_input_Jb07JY=0), TypeError,
         "^argument '_24269_input_Jb07JY': 'int' object cannot be converted to 'bool'$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24271_input_z9UZb2=3.0), TypeError,
         "^argument '_24271_input_z9UZb2': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24279_input_4GAeaG=2**63), OverflowError,
         "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24283_input_7crQKQ=1), TypeError,
         "^argument '_24283_input_7crQKQ': 'int' object cannot be converted to 'str'$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24285_input_dE9tOm="2"), TypeError,
         "^argument '_24285_input_dE9tOm': 'str' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24295_input_0KMYpf="x"), TypeError,
         "^argument '_24295_input_0KMYpf': must be real number, not str$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24329_input_udEoVk=[2.0]), TypeError,
         "^argument '_24329_input_udEoVk': must be real number, not list$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24333_input_kxzMb7=-(2**63) - 1), OverflowError,
         "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24336_input_y23dKD=[0, 153, 136, 0]), TypeError,
         "^argument '_24336_input_y23dKD': 'list' object cannot be converted to 'tuple'$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24345_input_oi5Fl3=(1, 2, 3)), ValueError,
         "^expected tuple of length 4, but got tuple of length 3$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24355_input_JRoWAp=(1, 2, 3, 0.5)), TypeError,
         "^argument '_24355_input_JRoWAp': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_main_87d9fe(zc.Ctx(), _24353_input_gPlgbJ=(1, 2, 2**64, 0)), OverflowError,
         "^int too big to convert$"),
        (lambda: _lib.Incr_fn_main_28862f(zc.Ctx()).next(1), TypeError,
         r"^Incr_fn_main_28862f\.next\(\) takes no arguments \(1 given\)$"),
        (lambda: _lib.Incr_fn_main_3c968b(zc.Ctx()).collect(x=1), TypeError, "takes no keyword arguments"),
        (lambda: _lib.Incr_fn_color_red_1e053d(zc.Ctx()).next(None), TypeError,
         "^argument '_22972_prediction': must be real number, not NoneType$"),
        (lambda: _lib.Incr_fn_tanh_413550(zc.Ctx()).collect("abc"), TypeError,
         "^argument '_22974_src': Can't extract `str` to `Vec`$"),
        (lambda: _lib.Incr_fn_tanh_413550(zc.Ctx()).collect(None), TypeError,
         "^argument '_22974_src': 'NoneType' object cannot be converted to 'Sequence'$"),
        (lambda: _lib.Incr_fn_tanh_413550(zc.Ctx()).collect([1.0, None]), TypeError,
         "^argument '_22974_src': must be real number, not NoneType$"),
        (lambda: _lib.Incr_fn_dualPoleFilter_1700c0(zc.Ctx()).next(1.0, 2.5), TypeError,
         "^argument '_22978_lookback': 'float' object cannot be interpreted as an integer$"),
        (lambda: _lib.Incr_fn_dualPoleFilter_1700c0(zc.Ctx()).next(1.0, 2**64), OverflowError, "too big"),
        (lambda: _lib.Incr_fn_rescale_7c8ff1(zc.Ctx()).next(_22946_src=1.0, _22946_src2=1), TypeError,
         "got an unexpected keyword argument '_22946_src2'"),
        (lambda: _lib.Incr_fn_main_28862f.next(zc.Ctx()), TypeError,
         "^descriptor 'next' for 'builtins.Incr_fn_main_28862f' objects doesn't apply to a 'builtins.Ctx' object$"),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_none_and_left_out_inputs_take_the_default():
    bars = walk_bars(70)
    want = _lib.Incr_fn_main_28862f(make_ctx(bars), 20).collect()
    assert nan_safe(_lib.Incr_fn_main_28862f(make_ctx(bars)).collect()) == nan_safe(want)
    assert nan_safe(_lib.Incr_fn_main_28862f(make_ctx(bars), None).collect()) == nan_safe(want)
    assert nan_safe(_lib.Incr_fn_main_28862f(make_ctx(bars), _23720_input_IiHzPs=True).collect()) == nan_safe(
        _lib.Incr_fn_main_28862f(make_ctx(bars), 1).collect())


def test_a_failed_call_leaves_the_object_usable_and_its_series_unchanged():
    obj = _lib.Incr_fn_normalizeDeriv_22d897(make_ctx(walk_bars(1)))
    obj.next(1.0)
    with pytest.raises(TypeError):
        obj.next(2.0, "x")
    obj.next(3.0)
    assert obj.next(5.0) == math.inf  # history 1, 3, 5: the failed call added nothing


def test_reentrant_call_is_refused_and_the_outer_call_goes_on():
    obj = _lib.Incr_fn_tanh_413550(make_ctx(walk_bars(1)))
    seen = []

    class Reenter:
        def __float__(self):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                obj.next(0.0)
            seen.append(True)
            return 0.0

    assert obj.next(Reenter()) == 0.0 and seen == [True]


def test_thread_binding():
    obj = _lib.Incr_fn_main_28862f(make_ctx(walk_bars(2)))
    error = error_on_another_thread(obj.next)
    assert isinstance(error, InternalError)
    assert "vesk_builder_workspace::Incr_fn_main_28862f is unsendable, but sent to another thread" in str(error)


def test_dropping_on_another_thread_reports_and_keeps_the_cursor():
    ctx = make_ctx(walk_bars(3))
    reported = unraisable_when_dropped_on_another_thread([_lib.Incr_fn_tanh_413550(ctx)])
    assert reported == ["vesk_builder_workspace::Incr_fn_tanh_413550 is unsendable, but is being dropped on another thread"]
    assert ctx.next() == 0


def test_lib_imports_before_the_core_module_and_takes_its_ctx():
    code = ("import _lib, zelto_core as zc; "
            "print(_lib.Incr_fn_color_green_4d10a2(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()]))).collect(1.0))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[(9, 255, 0, 0)]"


# --- Custom RSI -----------------------------------------------------------------------


def custom_rsi(hl2, n):
    """The centred RSI of the awesome oscillator, for data without na."""
    def mean(xs, i, w):
        return sum(xs[i - w + 1:i + 1]) / w if i + 1 >= w else nan

    ao = [mean(hl2, i, 5) - mean(hl2, i, 34) for i in range(len(hl2))]
    change = [nan] + [b - a for a, b in zip(ao, ao[1:])]
    out, up, down = [], nan, nan
    valid = [i for i, c in enumerate(change) if not math.isnan(c)]
    for i, c in enumerate(change):
        if not valid or i < valid[0] + n - 1:
            out.append(nan)
            continue
        gains = [max(x, 0.0) for x in change[i - n + 1:i + 1]]
        losses = [max(-x, 0.0) for x in change[i - n + 1:i + 1]]
        if i == valid[0] + n - 1:
            up, down = sum(gains) / n, sum(losses) / n
        else:
            up, down = up + (gains[-1] - up) / n, down + (losses[-1] - down) / n
        rsi = 100.0 if down == 0 else 0.0 if up == 0 else 100 - 100 / (1 + up / down)
        out.append(rsi - 50)
    return out


@pytest.mark.parametrize("n", [1, 5, 20])
def test_custom_rsi_against_a_direct_computation(n):
    bars = walk_bars(90)
    got = _lib.Incr_fn_main_28862f(make_ctx(bars), n).collect()["locals"]["customRSI"]
    want = custom_rsi([(b.high + b.low) * 0.5 for b in bars], n)
    assert [math.isnan(g) for g in got] == [math.isnan(w) for w in want]
    assert got.index(next(g for g in got if not math.isnan(g))) == 33 + n
    for g, w in zip(got, want):
        assert math.isnan(g) or g == pytest.approx(w, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize(
    "values, n, tail",
    [
        ([1.0] * 40, 5, 50.0),
        ([float(i * i) for i in range(60)], 5, 50.0),
        ([-float(i * i) for i in range(60)], 5, -50.0),
    ],
)
def test_custom_rsi_edges(values, n, tail):
    got = _lib.Incr_fn_main_28862f(hl2_ctx(values), n).collect()["locals"]["customRSI"]
    assert all(math.isnan(v) for v in got[:33 + n]) and got[33 + n:] == [tail] * (len(values) - 33 - n)


@pytest.mark.parametrize("n, size", [(0, 80), (20, 53), (-5, 80), (-(2**63), 80)])
def test_custom_rsi_all_na(n, size):
    got = _lib.Incr_fn_main_28862f(make_ctx(walk_bars(size)), n).collect()["locals"]["customRSI"]
    assert len(got) == size and all(math.isnan(v) for v in got)


def test_custom_rsi_na_bar_after_warm_up_counts_as_zero():
    bars = walk_bars(70)
    bars[50] = zc.OhlcvBar(open=1.0, high=nan, low=1.0, close=1.0)
    got = _lib.Incr_fn_main_28862f(make_ctx(bars), 5).collect()["locals"]["customRSI"]
    assert not any(math.isnan(v) for v in got[38:])
    assert all(-50.0 <= v <= 50.0 for v in got[38:])


# --- Normalisers, transforms and colours ------------------------------------------------


def run(name, *columns_and_scalars, bars=None):
    n = len(columns_and_scalars[0]) if columns_and_scalars and isinstance(columns_and_scalars[0], list) else 3
    return getattr(_lib, name)(make_ctx(walk_bars(n if bars is None else bars))).collect(*columns_and_scalars)


@pytest.mark.parametrize("length, want", [
    (3, ["nan", "nan", math.inf, math.inf, 1.0, 1.0, 1.0]),
    (None, ["nan", "nan"] + [math.inf] * 5),
    (-3, ["nan"] * 7),  # a negative window: no quadratic mean, not the warm-up's 0
])
def test_normalize_deriv_of_the_bar_index(length, want):
    assert nan_safe(run("Incr_fn_normalizeDeriv_22d897", [float(i) for i in range(7)], length)) == want


def test_normalize_deriv_with_a_window_of_0_between_others_is_as_in_its_warm_up():
    """The mean of a window of 0 is na, also after other windows, so the quadratic mean is
    0 and the change over it an infinity, as with 0 throughout; the window sum moves on."""
    windows = [3, 3, 3, 3, 3, 0, 3, 0, 0, 3]
    obj = _lib.Incr_fn_normalizeDeriv_22d897(make_ctx(walk_bars(1)))
    got = [obj.next(float(i), n) for i, n in enumerate(windows)]
    assert nan_safe(got) == ["nan", "nan", math.inf, math.inf, 1.0, math.inf, 1.0, math.inf, math.inf, 1.0]
    assert nan_safe(run("Incr_fn_normalizeDeriv_22d897", [float(i) for i in range(5)], 0)) == ["nan", "nan"] + [
        math.inf] * 3


def test_normalize_deriv_of_a_flat_source_is_na():
    assert nan_safe(run("Incr_fn_normalizeDeriv_22d897", [2.0] * 5, 2)) == ["nan"] * 5


def test_normalize():
    assert run("Incr_fn_normalize_25c3b0", [5.0, 7.0, 5.0, 6.0, nan, 10.0], 0.0, 1.0)[:4] == [0.0, 1.0, 0.0, 0.5]
    obj = _lib.Incr_fn_normalize_25c3b0(make_ctx(walk_bars(1)))
    assert math.isnan(obj.next(5.0))  # min and max left out: na, but the range widens
    assert obj.next(10.0, 0.0, 1.0) == 1.0 and obj.next(7.5, 0.0, 1.0) == 0.5


@pytest.mark.parametrize(
    "x, old_min, old_max, new_min, new_max, want",
    [
        (50.0, 0.0, 100.0, 0.0, 1.0, 0.5),
        (3.0, 3.0, 9.0, -1.0, 1.0, -1.0),
        (4.0, 3.0, 3.0, 0.0, 1.0, 0.0 + ((4.0 - 3.0) * (1.0 - 0.0)) / 1e-9),
        (4.0, 5.0, 3.0, 0.0, 2.0, 0.0 + ((4.0 - 5.0) * 2.0) / 1e-9),
        (nan, 0.0, 1.0, 0.0, 1.0, nan),
    ],
)
def test_rescale(x, old_min, old_max, new_min, new_max, want):
    got = _lib.Incr_fn_rescale_7c8ff1(make_ctx(walk_bars(1))).next(x, old_min, old_max, new_min, new_max)
    assert nan_safe(got) == nan_safe(want)
    assert nan_safe(_lib.Incr_fn_rescale_7c8ff1(make_ctx(walk_bars(1))).next()) == "nan"


@pytest.mark.parametrize(
    "x, want",
    [(0.0, 0.0), (1.0, 0.7615941559557646), (-1.0, -0.7615941559557649), (0.5, 0.4621171572600098), (19.0, 1.0),
     (-19.0, -0.9999999999999999), (400.0, 1.0), (-400.0, -1.0), (nan, nan)],
)
def test_tanh(x, want):
    assert nan_safe(_lib.Incr_fn_tanh_413550(make_ctx(walk_bars(1))).next(x)) == nan_safe(want)


@pytest.mark.parametrize(
    "src, lookback, want",
    [
        ([1.0, 2.0, 3.0], 2, [1.1431435126154987, 1.5645242754420625, 2.638862430187979]),
        ([1.0, 1.0, 1.0], 2, [1.1431435126154987, 0.9929525191343133, 0.9992426580053237]),
        ([1.0, 2.0], None, [nan, nan]),
        ([1.0, 2.0], 0, [nan, nan]),
        ([1.0, 2.0], -3, [nan, nan]),
        # 70 × the lookback wraps to a positive 16: still no filter
        ([1.0, 2.0], -((2**64 - 10) // 70), [nan, nan]),
    ],
)
def test_dual_pole_filter(src, lookback, want):
    assert nan_safe(run("Incr_fn_dualPoleFilter_1700c0", src, lookback)) == nan_safe(want)


def test_dual_pole_filter_after_an_na_input():
    a, b, c = run("Incr_fn_dualPoleFilter_1700c0", [1.0, nan, 3.0], 2)
    delta, gamma, beta = 1.1431435126154987, -0.1313841978926603, -0.011759314722838603
    assert math.isnan(b)
    assert c == pytest.approx(delta * 3.0 + gamma * 0.0 + beta * a, rel=1e-15)


def test_dual_pole_filter_follows_a_lookback_that_changes_between_calls():
    """Each call filters with its own lookback's coefficients, also right after a change; a
    negative lookback's na output counts as 0 for the calls after it, as any na output does."""
    src = [1.0, 2.0, 4.0, 3.0, 5.0, 6.0, 2.0, 3.5, 4.5, 1.0, 2.5]
    lookbacks = [2, 2, 3, None, 3, 0, 2, -3, 2, -1, 2]

    def coefficients(lookback):
        if not lookback or lookback < 0:
            return nan, nan, nan
        omega = -311.01767270538954 / float(70 * lookback)
        alpha = math.exp(omega)
        beta = -(alpha * alpha)
        gamma = alpha * (2 * math.cos(omega))
        return (1 - gamma) - beta, gamma, beta

    def nz(x):
        return 0.0 if math.isnan(x) else x

    obj = _lib.Incr_fn_dualPoleFilter_1700c0(make_ctx(walk_bars(1)))
    got, want = [], []
    for i, (x, lookback) in enumerate(zip(src, lookbacks)):
        got.append(obj.next(x, lookback))
        delta, gamma, beta = coefficients(lookback)
        average = 0.5 * (x + (src[i - 1] if i else x))
        y1, y2 = (want[-1] if want else nan), (want[-2] if len(want) > 1 else nan)
        want.append((delta * average + gamma * nz(y1)) + beta * nz(y2))
    assert nan_safe(got) == nan_safe(want)


def test_tanh_transform_chains_its_stages():
    src = [1.0, 2.0, 4.0, 7.0, 11.0, 16.0, 22.0]
    derivs = run("Incr_fn_normalizeDeriv_22d897", src, 3)
    tanhs = [_lib.Incr_fn_tanh_413550(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()]))).next(d) for d in derivs]
    want = run("Incr_fn_dualPoleFilter_1700c0", tanhs, 2)
    got = run("Incr_fn_tanhTransform_62b565", src, 2, 3)
    assert nan_safe(got) == nan_safe(want)
    assert math.isnan(got[1]) and got[2] == 1.1431435126154987 * tanhs[2]


@pytest.mark.parametrize(
    "prediction, red, green",
    [
        (None, (204, 51, 17, 0), (21, 255, 0, 0)),
        (5.0, (178, 49, 17, 0), (9, 255, 0, 0)),
        (8.0, (204, 51, 17, 0), (21, 255, 0, 0)),
        (7.9, (178, 49, 17, 0), (9, 255, 0, 0)),
        (4.5, (204, 51, 17, 0), (21, 255, 0, 0)),
        (3.5, (204, 51, 17, 0), (0, 255, 0, 0)),
        (1.0, (204, 51, 17, 0), (9, 255, 0, 0)),
        (0.5, (204, 51, 17, 0), (21, 255, 0, 0)),
        (-3.0, (204, 51, 17, 0), (21, 255, 0, 0)),
        (nan, (204, 51, 17, 0), (21, 255, 0, 0)),
        (9.0, (204, 51, 17, 0), (21, 255, 0, 0)),
    ],
)
def test_color_pickers(prediction, red, green):
    args = () if prediction is None else (prediction,)
    ctx = make_ctx(walk_bars(1))
    assert _lib.Incr_fn_color_red_1e053d(ctx).next(*args) == red
    assert _lib.Incr_fn_color_green_4d10a2(ctx).next(*args) == green


# --- Negative lengths --------------------------------------------------------------------
# A negative length, period or window spans no window: every average, extreme, RSI, ATR,
# windowed sum and filter it feeds is na, and what a script then makes of that na follows
# its own rules (as in a warm-up). The kernels take their lookback's and period's absolute
# value. The tables below hold every int input and parameter of every class, so that a new
# one must be placed in one of them.

probe = load_probe()
DESCRIPTORS = {name: probe.script_descriptor(getattr(_lib, name)) for name in SIGNATURES}
NEGATIVE = [-3, -(2**63)]
# Periods formed from a length: the two-pole filter's is 70 × its lookback, and a lookback
# whose product lies beyond the 64-bit integers has none either (the product would wrap: to
# 0, to a small positive number, to a negative one).
FORMED = {"_22978_lookback": [2**62, -(-(2**64) // 70), 2**63 - 1, (2**63 - 1) // 70 + 1]}
FORMED["_22988_smoothingFrequency"] = FORMED["_22978_lookback"]
NA = "na"  # every value missing: nan, or None for the other kinds
LENGTH_BARS = walk_bars(150, seed=8)
CLOSE, HIGH, LOW = ([getattr(b, k) for b in LENGTH_BARS] for k in ("close", "high", "low"))


def constant(value):
    return lambda n: [value] * n


# Function classes: the collect() arguments, and the length parameters, each of which makes
# every result na when negative.
FUNCTION_LENGTHS = {
    "Incr_fn_normalizeDeriv_22d897": ({"_22934_src": CLOSE, "_22935_quadraticMeanLength": 3},
                                      ["_22935_quadraticMeanLength"]),
    "Incr_fn_dualPoleFilter_1700c0": ({"_22977_src": CLOSE, "_22978_lookback": 3}, ["_22978_lookback"]),
    "Incr_fn_tanhTransform_62b565": (
        {"_22987_src": CLOSE, "_22988_smoothingFrequency": 2, "_22989_quadraticMeanLength": 3},
        ["_22988_smoothingFrequency", "_22989_quadraticMeanLength"]),
    "Incr_fn_n_rsi_b5dcbe": ({"_22992_src": CLOSE, "_22993_n1": 3, "_22994_n2": 2}, ["_22993_n1", "_22994_n2"]),
    "Incr_fn_n_cci_157dda": ({"_22996_src": CLOSE, "_22997_n1": 3, "_22998_n2": 2}, ["_22997_n1", "_22998_n2"]),
    "Incr_fn_n_wt_6fbc51": ({"_23000_src": CLOSE, "_23001_n1": 3, "_23002_n2": 2}, ["_23001_n1", "_23002_n2"]),
    "Incr_fn_n_adx_73d444": ({"_23009_highSrc": HIGH, "_23010_lowSrc": LOW, "_23011_closeSrc": CLOSE,
                              "_23012_n1": 3}, ["_23012_n1"]),
    "Incr_fn_filter_adx_bd2ede": ({"_23038_src": CLOSE, "_23039_length": 3, "_23040_adxThreshold": 20,
                                   "_23041_useAdxFilter": True}, ["_23039_length"]),
    "Incr_fn_filter_volatility_269144": ({"_23053_minLength": 1, "_23054_maxLength": 10,
                                          "_23055_useVolatilityFilter": True},
                                         ["_23053_minLength", "_23054_maxLength"]),
}
# Kernel widths: a negative one gives what its absolute value gives.
KERNEL_WIDTHS = {
    "Incr_fn_rationalQuadratic_f01809": ({"_22886__src": CLOSE, "_22887__lookback": 3, "_22888__relativeWeight": 1.0,
                                          "_22889_startAtBar": 4}, ["_22887__lookback"]),
    "Incr_fn_gaussian_07db55": ({"_22898__src": CLOSE, "_22899__lookback": 3, "_22900_startAtBar": 4},
                                ["_22899__lookback"]),
    "Incr_fn_periodic_7c4bfe": ({"_22909__src": CLOSE, "_22910__lookback": 3, "_22911__period": 5,
                                 "_22912_startAtBar": 4}, ["_22910__lookback", "_22911__period"]),
    "Incr_fn_locallyPeriodic_931244": ({"_22921__src": CLOSE, "_22922__lookback": 3, "_22923__period": 5,
                                        "_22924_startAtBar": 4}, ["_22922__lookback", "_22923__period"]),
    "Incr_fn_main_c18f98": ({"_24408_input_v47SRz": 3}, ["_24408_input_v47SRz"]),
}

THREE_WAVE_NA = {  # every wave na: crossings and trigger waves false, the rest missing
    **{name: NA for name in ["slowBearishMedianCross", "slowBullishMedianCross", "normalBearishMedianCross",
                             "normalBullishMedianCross", "fastBearishMedianCross", "fastBullishMedianCross",
                             "yhat0", "yhat1", "isBearishKernelTrend", "isBullishKernelTrend", "isBearishDivZone",
                             "isBullishDivZone", "condition"]},
    **{name: constant(False) for name in ["bearishCross", "bullishCross", "isBearishTriggerWave",
                                          "isBullishTriggerWave"]},
}
NO_RSI_LINE = {"rsiValue": NA, "rsiMovingAverage": NA, "rsiSupertrend": constant(0.0), "trendDirection": constant(1)}
CLASSIFIER_SLOTS = [("_24100_input_0MG3Lv", "_24102_input_NAKgiu", "_24104_input_9o1HY6"),
                    ("_24106_input_FWocjb", "_24108_input_u8a7oU", "_24110_input_a3vyiL"),
                    ("_24112_input_43S4SM", "_24114_input_jQPb5b", "_24116_input_oKoG9L"),
                    ("_24118_input_88KbmF", "_24120_input_7gWHUt", None),
                    ("_24124_input_HRQHbE", "_24126_input_PDp1v8", "_24128_input_5E2dAT")]
CLASSIFIER_TRADING = {"_24087_input_IhHudS": False}

# Main scripts: (class, length input, other inputs, what a negative value gives). A dict names
# the outputs the length feeds (NA, or a function of the bar count giving the list); every
# other output is what the other inputs alone give. ("like", inputs) is the whole result of
# the run with those inputs instead.
MAIN_LENGTHS = [
    ("Incr_fn_main_28862f", "_23720_input_IiHzPs", {}, {"customRSI": NA}),
    ("Incr_fn_main_de9278", "_23731_input_8XwhZT", {"_23731_input_8XwhZT": 10},
     {name: NA for name in ["fbasis", "rangge", "dev", "upper", "lower", "fu", "fl", "uu", "ul", "lu", "ll"]}),
    ("Incr_fn_main_be8a4a", "_23800_input_AvlkSq", {}, {name: NA for name in ["v1", "v2", "dist", "ndist", "h", "l"]}),
    ("Incr_fn_main_be8a4a", "_23802_input_1ykuUq", {}, {name: NA for name in ["v2", "dist", "ndist"]}),
    ("Incr_fn_main_87d9fe", "_24271_input_z9UZb2", {"_24269_input_Jb07JY": True}, THREE_WAVE_NA),
    ("Incr_fn_main_87d9fe", "_24275_input_yfUoHM", {"_24273_input_NuyByH": True, "_24275_input_yfUoHM": 1},
     THREE_WAVE_NA),
    ("Incr_fn_main_87d9fe", "_24277_input_L1UC6D", {"_24279_input_4GAeaG": 10}, THREE_WAVE_NA),
    ("Incr_fn_main_87d9fe", "_24279_input_4GAeaG", {"_24279_input_4GAeaG": 10}, THREE_WAVE_NA),
    # The line, or the ranges of its stochastic, are na; the cycle reads -50 while the line
    # has no value, as in its warm-up.
    ("Incr_fn_main_b6bc0f", "_23692_input_W08TIo", {}, {"stc": constant(-50.0), "macd": NA}),
    ("Incr_fn_main_b6bc0f", "_23694_input_5Vej1O", {}, {"stc": NA}),
    ("Incr_fn_main_b6bc0f", "_23698_input_2gRnbj", {}, {"stc": constant(-50.0), "macd": NA}),
    ("Incr_fn_main_b6bc0f", "_23700_input_tK7guk", {}, {"stc": constant(-50.0), "macd": NA}),
    # Without an RSI line the supertrend keeps its first bands (0) and direction 1.
    ("Incr_fn_main_bd878b", "_23761_input_BAYEeF", {}, NO_RSI_LINE),
    ("Incr_fn_main_bd878b", "_23763_input_bW8rhI", {"_23767_input_ULzF7T": True}, NO_RSI_LINE),
    ("Incr_fn_main_bd878b", "_23763_input_bW8rhI", {}, {}),  # the Hull average is not run
    ("Incr_fn_main_bd878b", "_23769_input_rAL7rC", {}, {"rsiMovingAverage": NA}),
    *[("Incr_fn_main_bd878b", "_23769_input_rAL7rC", {"_23771_input_vfpay5": kind}, {"rsiMovingAverage": NA})
      for kind in ["SMA", "EMA", "SMMA (RMA)", "WMA", "VWMA"]],
    # No average true range: the bands are 0 until the RSI line has a previous value, na after.
    ("Incr_fn_main_bd878b", "_23775_input_Ye3DMc", {},
     {"rsiSupertrend": lambda n: [0.0] * 15 + [nan] * (n - 15), "trendDirection": constant(1)}),
    ("Incr_fn_main_c18f98", "_24417_input_hVgXes", {"_24417_input_hVgXes": 20},
     {name: NA for name in ["ktr", "upper_near", "upper_far", "upper_avg", "lower_near", "lower_far", "lower_avg"]}),
    # A feature without a value: as with an unknown kind in its slot. The ADX kind reads no
    # second length. (Without the regime filter, which needs 201 bars, the bars trade.)
    *[("Incr_fn_main_49a414", length, CLASSIFIER_TRADING, ("like", {kind: "none"}))
      for kind, *lengths in CLASSIFIER_SLOTS for length in lengths if length],
    ("Incr_fn_main_49a414", "_24122_input_6MAdDv", CLASSIFIER_TRADING, {}),
    # A trend filter without an average never holds: as with a length it never reaches.
    ("Incr_fn_main_49a414", "_24150_input_wptJfq",
     {**CLASSIFIER_TRADING, "_24148_input_2gCLEe": True, "_24150_input_wptJfq": 5},
     ("like", {"_24150_input_wptJfq": 2**62})),
    ("Incr_fn_main_49a414", "_24156_input_hzdJC1",
     {**CLASSIFIER_TRADING, "_24154_input_X9eeiE": True, "_24156_input_hzdJC1": 5},
     ("like", {"_24156_input_hzdJC1": 2**62})),
]

# The int inputs and parameters that are no length, period or window, with their own rules.
NOT_LENGTHS = {
    "Incr_fn_rationalQuadratic_f01809": ["_22889_startAtBar"],
    "Incr_fn_gaussian_07db55": ["_22900_startAtBar"],
    "Incr_fn_periodic_7c4bfe": ["_22912_startAtBar"],
    "Incr_fn_locallyPeriodic_931244": ["_22924_startAtBar"],
    "Incr_fn_filter_adx_bd2ede": ["_23040_adxThreshold"],
    "Incr_fn_backtest_0e02ff": ["_23067_maxBarsBackIndex", "_23068_thisBarIndex"],
    "Incr_fn_main_c18f98": ["_24412_input_lZaXws"],  # start bar
    # neighbour count K, window length W, feature count F, a drawing input, the ADX
    # threshold, the kernel lookback (the kernels' own rule: the gaussian's is lookback
    # less lag), start bar and lag
    "Incr_fn_main_49a414": ["_24068_input_m9Y5rq", "_24070_input_wesT9I", "_24072_input_xzTgzK",
                            "_24074_input_qcCl0i", "_24093_input_HetPBD", "_24166_input_yWmm2e",
                            "_24170_input_N0mRsi", "_24172_input_20rrDN"],
    # read by nothing, the offset, the divergence-zone length (a count of bars after a
    # crossing) and the divergence ratio
    "Incr_fn_main_87d9fe": ["_24285_input_dE9tOm", "_24291_input_nYZJxK", "_24307_input_Rp3wVY",
                            "_24309_input_mcSoZ7", "_24331_input_VHB8WW", "_24333_input_kxzMb7"],
}


def test_every_int_input_and_parameter_is_placed():
    placed = {(cls, name) for table in (FUNCTION_LENGTHS, KERNEL_WIDTHS, NOT_LENGTHS)
              for cls, entry in table.items() for name in (entry[1] if isinstance(entry, tuple) else entry)}
    placed |= {(cls, name) for cls, name, *_ in MAIN_LENGTHS}
    ints = {(cls, name) for cls, d in DESCRIPTORS.items()
            for name, kind, *_ in (d["inputs"] if d["main"] else d["params"]) if kind == "int"}
    assert placed == ints


def run_class(name, kwargs):
    """collect() of a class on the length bars: a main script's locals, or the result list."""
    cls = getattr(_lib, name)
    if DESCRIPTORS[name]["main"]:
        return cls(make_ctx(LENGTH_BARS), **kwargs).collect()["locals"]
    return cls(make_ctx(LENGTH_BARS)).collect(**kwargs)


@pytest.mark.parametrize("name, param, value", [(cls, p, v) for cls, (_, params) in FUNCTION_LENGTHS.items()
                                                 for p in params for v in NEGATIVE + FORMED.get(p, [])])
def test_a_negative_or_overflowing_length_parameter_gives_na(name, param, value):
    base = FUNCTION_LENGTHS[name][0]
    assert not all(is_missing(v) for v in run_class(name, base))
    assert all(is_missing(v) for v in run_class(name, {**base, param: value}))


@pytest.mark.parametrize("name, param", [(cls, p) for cls, (_, params) in KERNEL_WIDTHS.items() for p in params])
def test_a_negative_kernel_width_acts_as_its_absolute_value(name, param):
    base = KERNEL_WIDTHS[name][0]
    assert same(run_class(name, {**base, param: -base[param]}), run_class(name, base))


@pytest.mark.parametrize("value", NEGATIVE)
@pytest.mark.parametrize("name, length, inputs, expect", MAIN_LENGTHS,
                         ids=[f"{cls}-{length}-{i}" for i, (cls, length, *_) in enumerate(MAIN_LENGTHS)])
def test_a_negative_length_input_gives_na_where_it_feeds(name, length, inputs, expect, value):
    got, base = run_class(name, {**inputs, length: value}), run_class(name, inputs)
    n = len(LENGTH_BARS)
    if isinstance(expect, tuple):
        like = run_class(name, {**inputs, **expect[1]})
        assert same(got, like) and not same(like, base)
        return
    for output, values in got.items():
        want = expect.get(output)
        if want is None:
            assert same(values, base[output]), output
        elif want is NA:
            assert all(is_missing(v) for v in values), output
        else:
            assert same(values, want(n)), output
    assert not expect or any(not same(got[output], base[output]) for output in expect)  # the length matters
