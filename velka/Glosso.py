"""The message catalogue of velka.

``glosso`` maps a key to a text. Four-digit keys ("1043") are messages: printed
lines, notes added to an exception before it is raised again, and messages of
value errors. English keys ("Event rate") are table headers, column names and
sheet titles.

A message holds one ``%s`` per value it takes and is filled with the ``%``
operator: one value directly (``glosso["1043"] % name``), several as a tuple
in the documented order (``glosso["1155"] % (name, shares)``). A text that
takes no value has no ``%`` in it and is used as it is.

The suggestion texts under "Unorder cate" and "2046" stand where a
monotonicity code would; the bin search reads a first letter "L" or "U" as a
linear or U-shape constraint, so these texts must begin with neither.
"""


class Counted(str):
    """A text shared by the two stepwise engines, which fill it with different values.

    As a plain string it is the short form, with one ``%s`` for the round number
    or none at all; ``%`` with one value more than the short form takes fills the
    long form, which adds the number of model variables.
    """

    def __new__(cls, short, long):
        text = super().__new__(cls, short)
        text.long = long
        return text

    def __mod__(self, values):
        count = len(values) if isinstance(values, tuple) else 1
        if count == self.long.count("%s"):
            return self.long % values
        return str(self) % values

    def __getnewargs__(self):
        return str(self), self.long


def _stop(short_round, short, detail):
    # The round message and the record description of one stop rule.
    return (Counted(f"Round %s: {short_round}; the selection stops.",
                    f"Round %s: {short_round} ({detail}); the selection stops."),
            Counted(f"{short}.", f"{short} ({detail})."))


glosso = {
    # value-error messages, no values
    "1039": "Monotonicity 'A' (automatic) was asked for, but no monotonicity suggestion was given.",
    "1040": "Monotonicity 'A' without a suggestion needs the name of the training data set.",
    "1041": "Data sets given as a dictionary need the name of the training data set.",
    # value-error messages, the value given
    "1048": "Monotonicity %r is not one of 'N', 'A', 'L', 'L+', 'L-' and 'U'.",
    "1049": "Precision level optBin_prcs %r is not one of 1, 2 and 3.",
    # notes on errors; values in the order of the comment
    "1043": "Optimal binning failed for variable %s.",  # variable name
    "1044": "Frequency binning failed for variable %s.",  # variable name
    "1045": "WOE transform failed for variable %s.",  # variable name
    "1047": "Monotonicity suggestion failed for variable %s.",  # variable name
    # data-set name, variable name, value counts of the variable
    "1118": "Monotonicity suggestion failed on data set %s for variable %s; its value counts are:\n%s",
    # value, category bins, wildcard
    "1153": "Placing value %s in a category bin failed; category bins: %s; wildcard: %s.",
    # column name, its value shares
    "1155": "Automatic rounding failed for column %s; its value shares are:\n%s",
    # bins-statistics headers
    "Bins": "Bins",
    "Quantity": "Quantity",
    "Distribution": "Distribution",
    "Unevent": "Unevent",
    "Event": "Event",
    "Event rate": "Event rate",
    "Is spec": "Is spec",
    # working columns of the bins-statistics tables, never written out
    "Label": "Label",
    "sLabel": "sLabel",
    "Bin_iv": "Bin_iv",
    # monotonicity suggestions that carry no trend
    "Unorder cate": "Categorical variable without order: no trend",
    "2046": "Too few distinct values to fit a trend",

    # report headers
    "Vars": "Vars",
    "SN": "SN",
    "Description": "Description",
    # stop rules of the stepwise engines (Lumivar and Hestrom share them); see Counted
    **dict(zip(("0084", "0085"), _stop("the model holds the most variables allowed",
                                         "The model holds the most variables allowed", "%s in the model"))),
    **dict(zip(("0086", "0087"), _stop("no variable is left outside the model",
                                         "No variable is left outside the model", "%s in the model"))),
    **dict(zip(("0092", "0093"), _stop("no variable can be added and the model is empty",
                                         "No variable can be added and the model is empty", "%s in the model"))),
    **dict(zip(("0097", "0098"), _stop("the model can be improved no further",
                                         "The model can be improved no further", "%s in the model"))),
    **dict(zip(("0103", "0104"), _stop("the model has reached the most variables allowed",
                                         "The model has reached the most variables allowed", "%s in the model"))),
    **dict(zip(("0105", "0106"), _stop("every variable is in the model",
                                         "Every variable is in the model", "%s in the model"))),
    **dict(zip(("0111", "0112"), _stop("its best change would bring back a model it held before",
                                         "The best change would bring back a model held before",
                                         "%s in the model"))),

    # report writers: sheet titles, table titles and headers of the target-statistics, variable-selection,
    # card and performance sheets
    "Target statistics": "Target statistics",
    "By data set": "By data set",
    "By group": "By %s",  # the group columns, joined by ", "
    "Data use": "Data use",
    "Data set": "Data set",
    "Rows": "Rows",
    "Weight": "Weight",
    "Weighted by": "%s (counts weighted by %s)",  # table title, weight column
    "Weighted unevent": "Weighted unevent",
    "Weighted event": "Weighted event",
    "Weighted event rate": "Weighted event rate",
    "Variable selection": "Variable selection",
    "Kept": "Kept",
    "Reason filtered": "Reason filtered",
    "Reason kept": "Reason kept",
    "Filter details": "Filter details",
    "Variable selection title": "Every variable: the filters' figures, whether it was kept, and why",
    "Pre-filter figures": "The variables the pre-filter removed ([fore] in the reason) show the figures of their "
                          "frequency bins, on which the pre-filter judged them.",
    "Training set": "training set",
    "Smallest of": "smallest of %s",  # data-set names
    "Largest of": "largest of %s",
    "Over": "over %s",
    # the Filter details' tables: one per workflow filter, a column per judged data set
    "Judged iv": "small_iv: IV of each data set it judged (optimal bins); the smallest is held against the threshold",
    "Judged ivCoV": "big_ivCoV: IV of each data set (optimal bins); their coefficient of variation is held against "
                    "the threshold",
    "Judged psi": "big_psi: PSI of each data set against the training set (optimal bins); the largest is held "
                  "against the threshold",
    "Judged homogeneity": "big_homogeneity: homogeneity of each data set it judged (optimal bins); the largest is "
                          "held against the threshold",
    "Judged miss": "big_miss: missing share of each data set it judged; the largest is held against the threshold",
    "Item": "Item",
    "Value": "Value",
    "Card": "Card",
    "Scaling settings": "Scaling settings",
    "Setting": "Setting",
    "Base points": "Base points",
    "Base event rate": "Base event rate",
    "PDO": "PDO",
    "Points by bin": "Points by bin",
    "Lowest total score": "Lowest total score",
    "Highest total score": "Highest total score",
    "Total score note": "A record's score is the sum of its points over the card variables; the base points are "
                        "spread evenly over the variables' points.",
    "How to read the bins": "How to read the bins",
    # what each notation of a bin's text means, as the card sheet explains them
    "Notation interval": "values from a up to b, b left out; a closing ] takes b in",
    "Notation special": "the special values listed, kept apart from the intervals",
    "Notation missing": "missing values; None between braces always stands for a missing value",
    "Notation categories": "the categories listed",
    "Notation wildcard": "in a category bin: all categories without a bin of their own, small merged ones and "
                         "new ones included",
    "Notation combined": "one bin made of several parts joined by a comma; a category part stands in quotes",
    "Points": "Points",
    "Standardized coefficient": "Standardized coefficient",
    "Performance": "Performance",
    "Fine performance": "Fine performance",
    "Summary": "Summary",
    "Band": "Score band",
    "Cum distribution": "Cumulative distribution",
    "Cum unevent share": "Cumulative unevent share",
    "Cum event share": "Cumulative event share",
    "KS": "KS",
    "AUC": "AUC",
    "Gini": "Gini",
    "PSI": "Score PSI against %s",  # the training set's key
    "Measured on": "Measured on",
    # what the stepwise rounds' measure was taken on
    "Measure measured on": "%s measured on %s",  # measure, data set
    "Criterion of the fit": "%s of the fit on %s",  # aic or bic, the data set fitted
    "Criterion of the training fit": "%s of the training fit",  # aic or bic
    "Lift": "Lift",
    "Cum lift": "Cumulative lift",
    "Page": "Page %s of %s",  # printed page footer: the page number, the number of pages
    "Bins statistics of": "Bins statistics of %s",  # the data set
    # Tessary: the workflow's construction, step driver and binning steps
    "0001": "Settings read from the instruction file %s.",  # file path
    "0002": "No instruction file given: the settings come from the keyword arguments.",
    "0130": "============================================================",
    "0131": "  velka CardFlow: a credit-risk scorecard, step by step",
    "0136": "  velka version %s",  # package version
    "0141": "  Steps: 1 data, 2 frequency bins, 3 pre-filter, 4 monotonicity, 5 optimal bins, 6 WOE,",
    "0142": "         7 filter, 8 model, 9 card, 10 report, 11 reject inference",
    "0137": "============================================================",
    # step messages, the step number
    "0003": "Step %s: loading the data sets.",
    "0008": "Step %s: frequency binning and its statistics on every data set.",
    "0036": "Step %s: pre-filtering variables on their frequency bins.",
    "0011": "Step %s: suggesting a monotonicity per variable.",
    "0012": "Step %s: optimal binning and its statistics on every data set.",
    "0019": "Step %s: turning every data set into WOE values.",
    "0121": "Step %s: data sets reloaded from the work space.",
    "0122": "Step %s: frequency bins reloaded from the work space.",
    "0123": "Step %s: pre-filter results reloaded from the work space.",
    "0124": "Step %s: monotonicity suggestions reloaded from the work space.",
    "0125": "Step %s: optimal bins reloaded from the work space.",
    "0126": "Step %s: WOE tables reloaded from the work space.",
    # the first step the run reached that is not available, the last step run
    "0190": "Step %s and later are not available in this version; the run stops after step %s.",
    # notes on errors; values in the order of the comment
    "1003": "Reading the instruction file %s failed.",  # file path
    "1004": "Loading the data sets of %s from %s failed.",  # data use, directory
    "1006": "Taking data set %s apart into features, target and weights failed.",  # data-set name
    "1007": "Widening the bins of variable %s over the data sets failed.",  # variable name
    "1009": "Pre-filter %r is not one of 'big_homogeneity', 'small_iv' and 'big_miss'.",  # name
    "1010": "The pre-filter step failed.",
    # what one filter did, printed by the filter steps of the workflow and of reject inference:
    # filter name, threshold, judged data sets, variables removed, variables judged, variables left
    "0044": "  %s (%s, over %s): removed %s of %s; %s left",
    # the pre-filter's "0044" lines, one per filter
    "1013": "The pre-filter removed every variable, and the optimal binning would have nothing to bin:\n%s\n"
            "Relax fore_filters (a lower small_iv, a higher big_homogeneity or big_miss threshold), or judge "
            "other data sets through filter_data_names.",
    "1020": "WOE transform of data set %s failed.",  # data-set name
    # display texts of the user's monotonicity codes
    "2015": "N: none",
    "2016": "A: automatic",
    "2017": "L: linear",
    "2018": "U: U shape",
    "Suggested monotonicity": "Suggested monotonicity",
    "Monotonicity of user Settings": "Monotonicity of user Settings",
    # reasons of the Filter module's user functions
    "Deleted by the user": "deleted by the user (user_del)",
    "Kept by the user": "kept by the user (user_save)",
    "Set by the user": "set by the user (user_set)",
    "Group deleted by the user": "group %s deleted by the user (user_del_groups)",  # group key
    "Group kept by the user": "group %s kept by the user (user_save_groups)",  # group key
    # GLM stepwise regression (Hestrom); the keys up to "0110" and "0140" read
    # right for the Lumivar engine too, which fills them with the same values
    "1111": "Fitting the logistic model on the variables %s failed.",  # variables
    "1112": "Fitting the linear model on the variables %s failed.",  # variables
    "1074": "Judging the addition to the model %s of variable %s failed.",  # model variables, candidate
    "1075": "Judging the removal from the model %s of variable %s failed.",  # model variables, candidate
    "1083": "Examining the forced variables %s failed.",  # forced variables
    "Round": "Round",
    "Description of the round": "Description of the round",
    "Model Info": "Model Info",
    "0082": "The model variables were fixed by the user; no selection ran.",
    "0088": "Round %s: variable %s enters the model.",  # round, variable
    "0089": "Variable added",
    "0091": "Variable removed",
    "0094": "Round %s: variable %s leaves the model.",  # round, variable
    "0095": "Round %s: the removal left the model empty; the selection stops.",  # round
    "0096": "The removal left the model empty.",
    "0099": "Performance",
    "0100": "Round %s: performance %s.",  # round, measure = value
    "0101": "Round %s: model variables %s.",  # round, variables
    "0102": "Model variables",
    "0107": "Round %s ends with %s variables in the model.",  # round, number of model variables
    "0108": "Not among the variables fixed by the user.",
    "0109": "Reasons for deletion",
    "0110": "Explaining why variable %s stayed out of the model %s failed.",  # variable, model variables
    # reasons a variable stayed out
    "0076": "Its model's %s of %s is not better than the final model's %s.",  # measure, candidate, final
    "0077": "Its model's %s of %s is not better than the final model's %s.",  # measure, candidate, final
    "0078": "Variance inflation %s above the limit %s.",  # VIF, limit
    "0079": "Correlation %s above the limit %s.",  # correlation, limit
    "0080": "A p-value above the limit %s.",  # limit
    "0081": "A coefficient of the wrong sign.",
    "0140": "It passes every check; the selection stopped before it.",
    # card making and scoring (Tessary): the card's points header and the scorers' messages
    # variable, the value's label, the variable's card table, the record's value
    "1156": "Variable %s: the label %s matches no bin of the card, so the value scores the fallback of its "
            "points.\nCard:\n%s\nValue: %s",
    # variable, the error (type and message)
    "1157": "Scoring variable %s: labelling its values failed (%s); every row of the column scores the "
            "fallback of its points.",
    # Tessary: re-binning (redo_bins) and the data update (dat_update)
    "0033": "Re-binning stopped: the bins of that binning step are neither held nor saved in the work space; "
            "run the step first.",
    "0034": "The data sets are neither held nor saved in the work space: run step 1 first.",
    "0035": "Updating the data sets of the data uses given, then their statistics and WOE tables.",
    "0037": "Data update done.",
    # stepwise regression (Lumivar); the texts it shares with Hestrom stand in the block above
    "1178": "X, the training table, has %s rows and %s columns: there is nothing to fit.",  # rows, columns
    "0154": "Group: the model would hold more variables of a group than allowed.",
    "0155": "It cannot enter the model: with the fit weights its column is 0 on every row, or a combination of "
            "the constant and the model's variables, so the fit has no unique estimate.",
    "0113": "It cannot enter the model: the fit of the model with it finds no estimate (its iterations did not "
            "converge), so no check can judge it.",
    # variables outside the model: all of them, those that cannot enter (0155), those the checks refused
    "1180": "No variable is in the model: of the %s variables outside it, %s cannot enter (with the fit weights "
            "their column is 0 on every row, so the fit has no unique estimate) and %s were refused by the "
            "admission checks; the delete reasons say why for each variable.",
    "1179": "Target values %s are neither the event %r nor the non-event %r of y_label.",  # values, event, non-event
    "Model performance": "Model performance",
    "Coefficients": "Coefficients",
    "Stepwise rounds": "Stepwise rounds",
    "Stepwise regression": "Stepwise regression",
    "No deletions": "None: every candidate variable entered the model.",
    # a sheet name each
    "Removed before the regression": "The variables the filters removed before the regression stand with their "
                                     "reasons on the sheet '%s'.",
    "Filter figures": "The filters' figures on each data set are on the sheet '%s'.",

    # Tessary: the workflow's filter, model, card and report steps (7 to 10)
    "0021": "Step %s: filtering variables on their optimal bins.",  # step number
    "0127": "Step %s: filter results reloaded from the work space.",
    "0024": "Step %s: fitting the stepwise logistic regression on the training WOE values.",
    "0128": "Step %s: model reloaded from the work space.",
    "0031": "Step %s: making the card.",
    "0129": "Step %s: card reloaded from the work space.",
    "0032": "Step %s: scoring every data set and writing the report workbook.",
    "0161": "Step %s: scores reloaded from the work space; the report workbook is left as it is.",
    "0138": "Report workbook written: %s",  # path
    # notes on errors; values in the order of the comment
    "1025": "Taking the fit weight of %s from column %s failed.",  # data use, column
    "1026": "Taking the measure weight of data set %s from column %s failed.",  # data-set name, column
    "1027": "Taking the target of validation set %s / %s from column %s failed.",  # data use, name, column
    "1028": "Validation set %s / %s has no WOE table.",  # data use, data-set name
    "1029": "Taking the measure weight of validation set %s / %s from column %s failed.",  # use, name, column
    # value-error messages; values in the order of the comment
    "1030": "measure_data_name %r names no loaded data set.",  # the name
    # rows and columns of the training WOE table, number of filtered variables
    "1031": "The model step has nothing to fit: the training WOE table has %s rows and %s variables left after "
            "the filter step removed %s; no model, step file or workbook was written.",
    # the training set's name, its events, "1037" or "", the events needed per variable, the variables
    "1036": "The training set %r holds only %s events%s, fewer than %s for each of its %s candidate variables: "
            "information values on so few events are mostly noise, and the filters removed every variable. "
            "A training set with more events gives them something to judge.",
    "1037": " (weighted by column %r: %s)",  # weight column, weighted events
    # the lines of "0045" and "0046", one per filter or reason
    "1038": "What the filters removed, read from their reasons:\n%s",
    # filter (with "[fore]" for the pre-filter), threshold, data sets of the extreme values, variables removed
    "0045": "  %s (%s, at %s): removed %s",
    "0046": "  %s: removed %s",  # a reason of the user's, variables removed
    # the least weighted events or non-events, "1046" for each data set with fewer
    "1042": "Data sets the filters or the measure judge on with fewer than %s weighted events or non-events, on "
            "which information values and measures are mostly noise: %s.",
    # data-set name, data use, events, non-events (weighted), "1050" or ""
    "1046": "%r (%s): %s events and %s non-events%s",
    "1050": " by the weights of column %r",  # weight column
    # rows and columns of the table the regression was given
    "1181": "The stepwise regression returned no model for a training WOE table of %s rows and %s variables; "
            "no step file was written.",
    # number of candidate variables
    "1182": "The stepwise model holds no variable: none of the %s candidate variables passed its checks, and a "
            "card without variables would give every record the same score; no step file was written. Loosen "
            "pvalue_max, vif_max, corr_max or coef_sign, or force variables with user_save.",
    "1032": "model_name %r must be a plain file name, without a directory part; the report is written into the "
            "work space.",  # the name
    # reasons of the model step
    "2022": "left out by the stepwise model",
    "2023": "chosen by the stepwise model",
    # report sheets and headers
    "Monotonicity of user Settings (actual use)": "Monotonicity of user Settings (actual use)",
    "Correlation coefficient": "Correlation coefficient",
    "In model or not": "In model or not",
    "Freq bins": "Freq bins",
    "Optimal bins": "Optimal bins",
    "Monotonicity title": "Suggested monotonicity beside the user's setting, and the event rate of each bin in "
                          "each data set",
    # the two tables of a re-binning's comparison sheet
    "New bins": "New bins",
    "Old bins": "Old bins (before this re-binning)",
    "Correlation title": "Correlation of the model variables' WOE in %s",  # the data set
    "VIF title": "Variance inflation of the model variables' WOE in %s",  # the data set

    # Ombrel: reject inference, and the workflow's step 11 that hands over to it
    "0164": "Step %s: reject inference reloaded from the work space.",  # step number
    "0165": "Step %s: reject inference on the accepted and the weighted rejected applicants.",  # step number
    "0167": "Reject inference, round %s: the model moved %s from the best one so far.",  # round, distance
    "0168": "Reject inference keeps round %s, whose model moved %s.",  # round, distance
    # how the reports show the synthetic training set and, where no weight column is configured, its weights
    "Synthetic set": "synthetic (reject)",
    "Synthetic weight": "synthetic weight",
}
